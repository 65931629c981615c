// Holds a folder open as another program could: read access, shared for reading and writing
// but not for deleting, so that nobody can rename or remove the folder meanwhile. Usage:
//   ks_hold_folder.exe FOLDER RELEASE
// It writes "abierto\n" to standard output once the folder is open, keeps it open until the file
// RELEASE exists, then closes it and exits 0 (1 when the folder could not be opened).
#include <windows.h>

namespace {

void say(const char* text) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, static_cast<DWORD>(lstrlenA(text)), &written,
              nullptr);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) return 2;
    HANDLE folder = CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE) return 1;
    say("abierto\n");
    while (GetFileAttributesW(argv[2]) == INVALID_FILE_ATTRIBUTES)
        Sleep(50);
    CloseHandle(folder);
    say("cerrado\n");
    return 0;
}
