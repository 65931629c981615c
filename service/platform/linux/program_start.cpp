#include "platform/program_start.h"

namespace ks::platform {

// Here the standard streams never translate line ends and argv is already the UTF-8 text.
std::vector<std::string> program_arguments(int argc, char** argv) {
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

}  // namespace ks::platform
