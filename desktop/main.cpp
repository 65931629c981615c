// korin-selden on Linux: the process entry hands its arguments to the shared start-up.
#include <string>
#include <vector>

#include "shell/startup.h"

int main(int argc, char** argv) {
    return ksd::start_application(std::vector<std::string>(argv, argv + argc));
}
