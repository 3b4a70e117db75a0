/*
 * Ties a uniquely named folder under the system's temporary directory to an object's lifetime.
 */
#include "temp_dir.hpp"

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace halvex::test {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "halvex-test-XXXXXX").string();
    // mkdtemp fills in the X's in place, so pattern then holds the real name.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create a temporary folder");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

} // namespace halvex::test
