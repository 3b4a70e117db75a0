#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

// How the command line writes values: the answers of checks that may be undecidable, lists and
// sets, in the notation its users already read in its output ("True", "None", "['10.0.0.5']",
// "[4120, 5236]", "{4120}", "set()").
namespace halvex::cli {

std::string render(bool value);
// "True", "False" or "None".
std::string render(const std::optional<bool>& value);
// "['a', 'b']"; "[]" when empty.
std::string render(const std::vector<std::string>& texts);
// "[4120, 5236]"; "[]" when empty.
std::string render(const std::vector<std::int64_t>& ids);
// "{4120, 5236}"; "set()" when empty.
std::string render(const std::set<std::int64_t>& ids);
// The set, or "None" when absent.
std::string render(const std::optional<std::set<std::int64_t>>& ids);

// "14:03:07": the local wall-clock time of `time` (seconds since the epoch).
std::string clock_time(double time);
// "2026-03-01 14:03:07": the local date and time of `time`.
std::string date_time(double time);
// `text` (UTF-8) padded with blanks on the right to `width` characters (never cut).
std::string pad_right(const std::string& text, std::size_t width);

} // namespace halvex::cli
