#pragma once

#include <array>
#include <cstdint>
#include <string>

// IP addresses as text, written here rather than through the socket library so that no
// caller needs WSAStartup first.
namespace halvex::platform::win32 {

// Dotted decimal of four bytes in network order.
std::string ipv4_text(const std::array<std::uint8_t, 4>& bytes);

// The compressed form: lower-case hexadecimal groups without leading zeros, the longest run of
// two or more zero groups (the first of equals) as "::", and "::ffff:" with dotted decimal for
// an IPv4-mapped address.
std::string ipv6_text(const std::array<std::uint8_t, 16>& bytes);

} // namespace halvex::platform::win32
