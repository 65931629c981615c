// ks-service-control NAME CODE: hands control CODE (any number, Shutdown included) to the
// running service NAME of the stand-in service manager, as the system would, and prints the
// handler's result code. Exit code 0 when the handler answered, 1 otherwise. Test use only.
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>

#include "platform/linux/standin_service_manager.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "uso: ks-service-control SERVICIO CODIGO\n";
        return 2;
    }
    char* end = nullptr;
    unsigned long code = std::strtoul(argv[2], &end, 10);
    if (*argv[2] == '\0' || *end != '\0' || code > UINT32_MAX) {
        std::cerr << "código de control no válido: " << argv[2] << "\n";
        return 2;
    }
    auto result = ks::platform::standin::deliver_control(argv[1], static_cast<std::uint32_t>(code));
    if (!result) {
        std::cerr << "Error: " << result.error().full() << "\n";
        return 1;
    }
    std::cout << *result << "\n";
    return 0;
}
