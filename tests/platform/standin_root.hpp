#pragma once

#include "temp_dir.hpp"

#include <cstdlib>
#include <filesystem>
#include <string>

namespace halvex::test {

// Points the stand-in at a fresh root of its own for the lifetime of the object.
class StandinRoot {
public:
    StandinRoot() { ::setenv("SystemRoot", dir_.path().c_str(), 1); }
    ~StandinRoot() { ::unsetenv("SystemRoot"); }
    StandinRoot(const StandinRoot&) = delete;
    StandinRoot& operator=(const StandinRoot&) = delete;

    const std::filesystem::path& path() const { return dir_.path(); }

private:
    TempDir dir_;
};

} // namespace halvex::test
