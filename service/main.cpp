// korin-selden-guard: the command line's entry; the commands live in host/dispatch.
#include <iostream>
#include <string>
#include <vector>

#include "host/dispatch.h"
#include "platform/program_start.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args = ks::platform::program_arguments(argc, argv);
    auto result = ks::dispatch_command(args, std::cout);
    if (!result) {
        std::cerr << "Error: " << result.error().full() << '\n';
        return 1;
    }
    return 0;
}
