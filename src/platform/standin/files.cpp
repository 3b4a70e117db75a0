/*
 * Opens, moves and deletes files through the C library and reports failures as Windows error
 * codes. A set of paths in this process's memory stands for files held open elsewhere: the hooks
 * fill and empty it, and moving or deleting consults it before touching the disk. Other processes
 * do not see these holds.
 */
#include "platform/files.hpp"

#include "platform/standin/hooks.hpp"

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <set>

namespace halvex::platform {
namespace {

ErrorCode error_for_errno(int error) {
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return win_error::FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
        return win_error::ACCESS_DENIED;
    // An errno without a counterpart above still gives a nonzero code, so a failure is never
    // reported as success.
    default:
        return win_error::GEN_FAILURE;
    }
}

// Files this process pretends another program holds open without delete sharing.
struct HeldFiles {
    std::mutex mutex;
    std::set<std::filesystem::path> paths;

    bool contains(const std::filesystem::path& file) {
        std::lock_guard lock(mutex);
        // Compares normalized spellings without asking the disk: "a/./b" matches "a/b", but a
        // relative path does not match the absolute path of the same file.
        return paths.contains(file.lexically_normal());
    }
};

HeldFiles& held_files() {
    static HeldFiles files;
    return files;
}

} // namespace

namespace standin {

void hold_file_open(const std::filesystem::path& file) {
    auto& held = held_files();
    std::lock_guard lock(held.mutex);
    held.paths.insert(file.lexically_normal());
}

// Holds are not counted: one release ends them however often the file was held, and releasing a
// file that is not held does nothing.
void release_file(const std::filesystem::path& file) {
    auto& held = held_files();
    std::lock_guard lock(held.mutex);
    held.paths.erase(file.lexically_normal());
}

} // namespace standin

// POSIX files may always be renamed and deleted while open, which is the sharing asked for.
FileHandle open_shared_for_append(const std::filesystem::path& file) {
    return FileHandle(std::fopen(file.c_str(), "ab"));
}

ErrorCode move_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (held_files().contains(from)) {
        return win_error::SHARING_VIOLATION;
    }
    return std::rename(from.c_str(), to.c_str()) == 0 ? win_error::SUCCESS : error_for_errno(errno);
}

ErrorCode delete_file(const std::filesystem::path& file) {
    if (held_files().contains(file)) {
        return win_error::SHARING_VIOLATION;
    }
    return std::remove(file.c_str()) == 0 ? win_error::SUCCESS : error_for_errno(errno);
}

} // namespace halvex::platform
