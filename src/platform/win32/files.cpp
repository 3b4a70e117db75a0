#include "platform/files.hpp"

#include "platform/win32/unique_handle.hpp"

#include <io.h>

namespace halvex::platform {

FileHandle open_shared_for_append(const std::filesystem::path& file) {
    // The C runtime's own open shares neither delete nor rename, which would stop another
    // process from rotating the file while this one holds it.
    win32::UniqueHandle handle(::CreateFileW(file.c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                             nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle) {
        return {};
    }
    // Only FILE_APPEND_DATA is granted, so every write lands at the end whatever the position;
    // "b" below makes the stream binary.
    const int descriptor = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle.get()), 0);
    if (descriptor == -1) {
        return {};
    }
    handle.release(); // the descriptor owns it now
    std::FILE* stream = ::_fdopen(descriptor, "ab");
    if (stream == nullptr) {
        ::_close(descriptor);
        return {};
    }
    return FileHandle(stream);
}

ErrorCode move_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        return win_error::SUCCESS;
    }
    return ::GetLastError();
}

ErrorCode delete_file(const std::filesystem::path& file) {
    if (::DeleteFileW(file.c_str())) {
        return win_error::SUCCESS;
    }
    return ::GetLastError();
}

} // namespace halvex::platform
