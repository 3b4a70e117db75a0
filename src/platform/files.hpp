#pragma once

#include "platform/result.hpp"

#include <cstdio>
#include <filesystem>
#include <memory>

// Files shared between processes, shaped like CreateFileW and MoveFileExW.
namespace halvex::platform {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// Opens the file for appending bytes (created when missing), shared for reading, writing and
// deleting: another process (a second Halvex next to this one) may append to it, and rename or
// delete it to rotate it, while this handle stays open. Empty when it cannot be opened.
FileHandle open_shared_for_append(const std::filesystem::path& file);

// MoveFileExW with MOVEFILE_REPLACE_EXISTING: renames `from` to `to`, replacing `to`. Fails with
// SHARING_VIOLATION while another process holds `from` open without delete sharing.
ErrorCode move_file(const std::filesystem::path& from, const std::filesystem::path& to);

// DeleteFileW; FILE_NOT_FOUND when there is nothing to delete.
ErrorCode delete_file(const std::filesystem::path& file);

} // namespace halvex::platform
