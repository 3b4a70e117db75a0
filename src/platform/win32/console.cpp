/*
 * Gives the program UTF-8 at its edges: arguments are read from the wide command line, and output
 * goes to the console as UTF-16 or to a file or pipe as unchanged bytes. The stream buffer
 * collects text and passes it to write_standard, cutting only between whole UTF-8 sequences
 * because each piece is converted on its own.
 */
#include "platform/console.hpp"

#include "platform/win32/wide_text.hpp"
#include "platform/win32/windows_api.hpp"

#include <shellapi.h>

namespace halvex::platform {
namespace {

// CommandLineToArgvW returns the pointers and their strings as one block, so a single LocalFree
// releases them all.
struct LocalFreer {
    void operator()(wchar_t** block) const { ::LocalFree(block); }
};

HANDLE handle_of(StandardStream stream) {
    return ::GetStdHandle(stream == StandardStream::OUTPUT ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

// Bytes of `text` that form whole UTF-8 sequences; a sequence cut at the end waits for the rest.
std::size_t complete_prefix(std::string_view text) {
    std::size_t end = text.size();
    // A sequence has at most four bytes, so an unfinished one has its lead among the last three.
    // If all three are continuation bytes, nothing is held back.
    for (std::size_t back = 1; back <= 3 && back <= text.size(); ++back) {
        const auto byte = static_cast<unsigned char>(text[text.size() - back]);
        if ((byte & 0xC0) == 0x80) {
            continue; // a continuation byte: look further back for its lead
        }
        const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        // A text ending in E2 82 meets the lead E2 at back 2; it announces three bytes, so both
        // wait. A text ending in a plain letter has length 1 and is complete.
        if (length > back) {
            end = text.size() - back;
        }
        break;
    }
    return end;
}

class StandardBuffer : public std::streambuf {
public:
    explicit StandardBuffer(StandardStream stream) : stream_(stream) {}
    // Flushes what is still pending. In a destructor the call resolves to this class's own sync.
    ~StandardBuffer() override { sync(); }

protected:
    // The streambuf has no put area, so single characters arrive here one by one. A failed write
    // is not reported from here; only sync returns the outcome.
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            pending_.push_back(traits_type::to_char_type(c));
            if (pending_.size() >= 4096) {
                _write_complete();
            }
        }
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* text, std::streamsize count) override {
        pending_.append(text, static_cast<std::size_t>(count));
        if (pending_.size() >= 4096) {
            _write_complete();
        }
        return count;
    }
    int sync() override { return _write_complete() ? 0 : -1; }

private:
    bool _write_complete() {
        const std::size_t end = complete_prefix(pending_);
        const bool written =
            end == 0 || write_standard(stream_, std::string_view(pending_).substr(0, end));
        // Erased even when the write failed, so a closed or missing stream cannot make pending_
        // grow without end. A cut sequence stays at the front, where the next bytes complete it.
        pending_.erase(0, end);
        return written;
    }

    StandardStream stream_;
    std::string pending_;
};

} // namespace

std::vector<std::string> program_arguments(int argc, char** argv) {
    int count = 0;
    const std::unique_ptr<wchar_t*, LocalFreer> wide(
        ::CommandLineToArgvW(::GetCommandLineW(), &count));
    std::vector<std::string> arguments;
    if (!wide) {
        // Cannot happen short of running out of memory; the narrow form is better than nothing.
        for (int i = 1; i < argc; ++i) {
            arguments.emplace_back(argv[i]);
        }
        return arguments;
    }
    // Index 0 is the program itself and is left out, as in the fallback above.
    for (int i = 1; i < count; ++i) {
        arguments.push_back(win32::to_utf8(wide.get()[i]));
    }
    return arguments;
}

bool write_standard(StandardStream stream, std::string_view utf8) {
    const HANDLE handle = handle_of(stream);
    // GetStdHandle returns null when the process has no such stream and INVALID_HANDLE_VALUE when
    // the call fails.
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    DWORD mode = 0;
    // Succeeds only for a console, so it tells a console from redirected output.
    if (::GetConsoleMode(handle, &mode)) {
        const std::wstring wide = win32::to_wide(utf8);
        std::size_t done = 0;
        while (done < wide.size()) {
            DWORD written = 0;
            const auto chunk = static_cast<DWORD>(std::min<std::size_t>(wide.size() - done, 8192));
            // A call may take fewer characters than offered, so the loop advances by what was
            // written. Success with zero written counts as failure, or the loop would never end.
            if (!::WriteConsoleW(handle, wide.data() + done, chunk, &written, nullptr) ||
                written == 0) {
                return false;
            }
            done += written;
        }
        return true;
    }
    std::size_t done = 0;
    while (done < utf8.size()) {
        DWORD written = 0;
        // The cap also keeps the size within a DWORD for very long texts.
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(utf8.size() - done, 1 << 20));
        if (!::WriteFile(handle, utf8.data() + done, chunk, &written, nullptr) || written == 0) {
            return false;
        }
        done += written;
    }
    return true;
}

std::unique_ptr<std::streambuf> standard_stream_buffer(StandardStream stream) {
    return std::make_unique<StandardBuffer>(stream);
}

} // namespace halvex::platform
