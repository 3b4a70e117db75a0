#pragma once

#include <filesystem>

namespace halvex::platform::standin {

// $SystemRoot when set and not empty, else $HOME/.halvex/Windows (read on every call, so a
// test may point each case at its own root).
std::filesystem::path root();
std::filesystem::path database_path();

} // namespace halvex::platform::standin
