// korin-selden on Windows: a GUI program with a wide entry point. The arguments are taken as
// UTF-16 from the command line (never the ANSI code page) and handed on as UTF-8; standard
// error writes plain LF line ends.
#include "shell/win32/com.h"  // first: the system's headers in their order

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

#include "shell/startup.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    std::vector<std::string> args;
    int count = 0;
    if (wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count)) {
        for (int i = 0; i < count; ++i)
            args.push_back(ksd::narrow(argv[i]));
        LocalFree(argv);
    }
    return ksd::start_application(std::move(args));
}
