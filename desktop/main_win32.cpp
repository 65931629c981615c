// korin-selden on Windows: a GUI program (-mwindows) with the wide entry point wmain, so the
// arguments arrive as UTF-16 (never in the ANSI code page) and are handed on as UTF-8; standard
// error writes plain LF line ends. wmain rather than wWinMain: the C runtime's start-up asks
// for it before the static libraries are searched, so the entry point is found in them.
#include "shell/win32/com.h"  // first: the system's headers in their order

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>
#include <vector>

#include "shell/startup.h"

int wmain(int argc, wchar_t** argv) {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i)
        args.push_back(ksd::narrow(argv[i]));
    return ksd::start_application(std::move(args));
}
