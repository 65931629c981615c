// Processes on Windows: CreateProcessW of a full path with a command line quoted by the rules
// the C runtime's parser undoes, no window, waited for without a time limit.
#include "platform/process.h"

#include <windows.h>

#include "platform/system_error.h"
#include "platform/win32/wide_text.h"

namespace ks::platform {

namespace {

// One argument quoted so that CommandLineToArgvW and the C runtime give it back unchanged.
std::wstring quote_argument(const std::wstring& arg) {
    // An argument that is non-empty and has no whitespace or quote goes through bare; an empty one
    // falls through and becomes "" so the parser still counts it as one argument.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    // Backslashes are counted rather than copied because their meaning depends on what follows:
    // only a run that ends at a quote is treated as an escape.
    std::size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            // Before a literal quote the run is doubled and one more backslash escapes the quote:
            // a\"b becomes "a\\\"b", which the parser reads back as a\"b.
            out.append(backslashes * 2 + 1, L'\\');
        } else {
            // Backslashes not followed by a quote are literal to the parser, so they are copied
            // exactly as counted.
            out.append(backslashes, L'\\');
        }
        backslashes = 0;
        out.push_back(c);
    }
    out.append(backslashes * 2, L'\\');
    out.push_back(L'"');
    return out;
}

class Win32Processes final : public Processes {
  public:
    Result<std::uint32_t> run_and_wait(const std::filesystem::path& program,
                                       const std::vector<std::string>& args) override {
        // The program path is quoted as argv[0] too, so a path with spaces stays one argument in
        // the child.
        std::wstring command_line = quote_argument(program.wstring());
        for (const auto& arg : args) {
            command_line.push_back(L' ');
            command_line += quote_argument(win32::widen(arg));
        }
        // Standard output and error are handed down; standard input is not.
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = nullptr;
        startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
        startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
        // The child gets the standard handles only when at least one exists, and CreateProcessW
        // passes on only handles marked inheritable, which is why the loop below sets that flag.
        const bool inherit = startup.hStdOutput != nullptr || startup.hStdError != nullptr;
        for (HANDLE h : {startup.hStdOutput, startup.hStdError})
            if (h != nullptr && h != INVALID_HANDLE_VALUE)
                ::SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
        PROCESS_INFORMATION info{};
        // lpApplicationName is the full path: the system never searches for the program.
        if (::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr,
                             inherit ? TRUE : FALSE, CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT,
                             nullptr, nullptr, &startup, &info) == 0)
            return windows_error(::GetLastError());
        ::CloseHandle(info.hThread);
        // The thread handle is closed just above because only the process handle is waited on;
        // with INFINITE this blocks until the child exits, however long it takes.
        if (::WaitForSingleObject(info.hProcess, INFINITE) == WAIT_FAILED) {
            const DWORD code = ::GetLastError();
            ::CloseHandle(info.hProcess);
            return windows_error(code);
        }
        DWORD exit_code = 0;
        // On each failure path the process handle is closed before the error is returned, so it is
        // never leaked.
        if (::GetExitCodeProcess(info.hProcess, &exit_code) == 0) {
            const DWORD code = ::GetLastError();
            ::CloseHandle(info.hProcess);
            return windows_error(code);
        }
        ::CloseHandle(info.hProcess);
        return static_cast<std::uint32_t>(exit_code);
    }

    std::uint32_t current_process_id() override { return ::GetCurrentProcessId(); }

    Result<std::filesystem::path> current_executable() override {
        // The first try uses MAX_PATH characters.
        std::wstring buffer(MAX_PATH, L'\0');
        for (;;) {
            const DWORD n =
                ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
            if (n == 0) return windows_error(::GetLastError());
            // GetModuleFileNameW returns the full buffer size when it truncates, so n < size
            // proves the path fit: a 300-character path in 260 slots gives n = 260, and the buffer
            // doubles to 520.
            if (n < buffer.size()) {
                buffer.resize(n);
                return std::filesystem::path(buffer);
            }
            // Doubling goes 260, 520 and on up to 33280; once a read at that size still truncates,
            // the call gives up.
            if (buffer.size() >= 32768) return windows_error(ERROR_INSUFFICIENT_BUFFER);
            buffer.resize(buffer.size() * 2);
        }
    }

    std::filesystem::path system_folder() override {
        wchar_t buffer[MAX_PATH];
        const UINT n = ::GetSystemDirectoryW(buffer, MAX_PATH);
        // Zero means failure, and n >= MAX_PATH means only the needed size came back with nothing
        // copied; both cases fall back to the fixed folder.
        if (n == 0 || n >= MAX_PATH) return std::filesystem::path(L"C:\\Windows\\System32");
        return std::filesystem::path(std::wstring(buffer, n));
    }
};

}  // namespace

std::unique_ptr<Processes> make_processes() {
    return std::make_unique<Win32Processes>();
}

}  // namespace ks::platform
