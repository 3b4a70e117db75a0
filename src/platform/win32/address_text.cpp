/*
 * Formats raw address bytes as text with no socket call and no shared state. The IPv6 path joins
 * the bytes into groups, passes the tail of an IPv4-mapped address to the IPv4 formatter, and
 * otherwise looks for the longest zero run before it writes anything.
 */
#include "platform/win32/address_text.hpp"

#include <cstdio>

namespace halvex::platform::win32 {

std::string ipv4_text(const std::array<std::uint8_t, 4>& bytes) {
    return std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." +
           std::to_string(bytes[2]) + "." + std::to_string(bytes[3]);
}

std::string ipv6_text(const std::array<std::uint8_t, 16>& bytes) {
    std::array<unsigned, 8> groups{};
    for (std::size_t i = 0; i < groups.size(); ++i) {
        // High byte first: 0x20 and 0x01 give 0x2001.
        groups[i] = (static_cast<unsigned>(bytes[2 * i]) << 8) | bytes[2 * i + 1];
    }
    const bool mapped = groups[0] == 0 && groups[1] == 0 && groups[2] == 0 && groups[3] == 0 &&
                        groups[4] == 0 && groups[5] == 0xffff;
    if (mapped) {
        return "::ffff:" + ipv4_text({bytes[12], bytes[13], bytes[14], bytes[15]});
    }
    // The longest run of zero groups, if it spans two or more.
    std::size_t best_start = groups.size();
    // Starting at 1 keeps a lone zero group from being shortened, and the strict comparison below
    // keeps the first of equal runs. With no run found, best_start stays 8, an index the writing
    // loop never reaches.
    std::size_t best_length = 1;
    for (std::size_t i = 0; i < groups.size();) {
        if (groups[i] != 0) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < groups.size() && groups[end] == 0) {
            ++end;
        }
        if (end - i > best_length) {
            best_start = i;
            best_length = end - i;
        }
        i = end;
    }
    std::string text;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        if (i == best_start) {
            text += "::";
            // The loop's own increment makes the last step: for 2001:db8::1 the run starts at 2
            // with length 5, so i becomes 6 here and writing resumes at group 7.
            i += best_length - 1;
            continue;
        }
        // "::" already ends in a colon, so the group after it gets no second one.
        if (!text.empty() && text.back() != ':') {
            text.push_back(':');
        }
        char group[8];
        std::snprintf(group, sizeof group, "%x", groups[i]);
        text += group;
    }
    return text;
}

} // namespace halvex::platform::win32
