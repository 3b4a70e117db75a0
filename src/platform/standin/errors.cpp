/*
 * Turns error numbers into something a caller can report: one switch gives the English text of a
 * Windows code, the other picks the Windows code for a POSIX errno. The two chain, since each code
 * that error_for_errno can return has its own text in format_error. Neither keeps state or fails
 * on an unlisted number; both end in a default.
 */
#include "platform/standin/errors.hpp"

#include <cerrno>

namespace halvex::platform {

std::string format_error(ErrorCode code) {
    // The texts Windows gives for the codes this backend reports.
    switch (code) {
    case win_error::SUCCESS:
        return "The operation completed successfully.";
    case win_error::FILE_NOT_FOUND:
        return "The system cannot find the file specified.";
    case win_error::ACCESS_DENIED:
        return "Access is denied.";
    case win_error::INVALID_HANDLE:
        return "The handle is invalid.";
    case win_error::GEN_FAILURE:
        return "A device attached to the system is not functioning.";
    case win_error::SHARING_VIOLATION:
        return "The process cannot access the file because it is being used by another process.";
    // Also the text for a busy or locked database, because error_code_for reports SQLITE_BUSY and
    // SQLITE_LOCKED with this code.
    case win_error::LOCK_VIOLATION:
        return "The process cannot access the file because another process has locked a portion "
               "of the file.";
    case win_error::INVALID_PARAMETER:
        return "The parameter is incorrect.";
    case win_error::ALREADY_EXISTS:
        return "Cannot create a file when that file already exists.";
    case win_error::BAD_EXE_FORMAT:
        return "The program is not a valid application.";
    case win_error::MORE_DATA:
        return "More data is available.";
    case win_error::DIRECTORY:
        return "The directory name is invalid.";
    case win_error::NO_MORE_ITEMS:
        return "No more data is available.";
    case win_error::KEY_DELETED:
        return "Illegal operation attempted on a registry key that has been marked for deletion.";
    case win_error::NOT_FOUND:
        return "Element not found.";
    // error_code_for falls back to this code for SQLite results it does not list, so the text can
    // also stand for a failure such as a full disk.
    case win_error::FILE_CORRUPT:
        return "The file or directory is corrupted and unreadable.";
    case win_error::INVALID_WINDOW_HANDLE:
        return "Invalid window handle.";
    case win_error::RPC_INVALID_BOUND:
        return "The array bounds are invalid.";
    case win_error::INVALID_OPERATION:
        return "The operation identifier is not valid.";
    case win_error::NAME_NOT_FOUND:
        return "No such host is known.";
    case win_error::NAME_TRY_AGAIN:
        return "This is usually a temporary error during hostname resolution and means that the "
               "local server did not receive a response from an authoritative server.";
    case win_error::NAME_NO_RECOVERY:
        return "A non-recoverable error occurred during a database lookup.";
    case win_error::EVT_INVALID_QUERY:
        return "The specified query is invalid.";
    case win_error::EVT_CHANNEL_NOT_FOUND:
        return "The specified channel could not be found.";
    case win_error::EVT_QUERY_RESULT_STALE:
        return "The query result is stale: the log was cleared or rolled over after it was "
               "created.";
    case win_error::EVT_QUERY_RESULT_STALE_INVALID:
        return "The query result is at an invalid position.";
    default:
        // The number stays in the text so that an unlisted code can still be looked up: 9999 gives
        // "Unknown error (9999)."
        return "Unknown error (" + std::to_string(code) + ").";
    }
}

} // namespace halvex::platform

namespace halvex::platform::standin {

// Takes the number as an argument and does not read errno itself, so the caller must save errno
// before another call overwrites it.
ErrorCode error_for_errno(int error) {
    switch (error) {
    case ENOENT:
    // A parent in the path is not a folder, so the file cannot exist there: the same answer as a
    // missing one.
    case ENOTDIR:
        return win_error::FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
        return win_error::ACCESS_DENIED;
    case ENOEXEC:
        return win_error::BAD_EXE_FORMAT;
    // Zero lands here too, so call this only after a failure; it never yields SUCCESS.
    default:
        return win_error::GEN_FAILURE;
    }
}

} // namespace halvex::platform::standin
