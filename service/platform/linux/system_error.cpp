#include "platform/system_error.h"

#include "platform/win_errors.h"

#include <cerrno>
#include <cstring>
#include <string>

namespace ks::platform {

std::string native_error_message(int code) {
    char buf[256];
    // The GNU strerror_r returns the message pointer (possibly not buf).
    const char* text = ::strerror_r(code, buf, sizeof buf);
    // A null pointer falls back to "error N", so the text is never empty.
    return text != nullptr ? std::string(text) : std::string("error ") + std::to_string(code);
}

std::string windows_error_message(std::uint32_t code) {
    // The stand-in speaks for a Spanish Windows: the system's texts for the codes it reports.
    switch (code) {
        case 0:
            return "La operación se completó correctamente.";
        case 2:
            return "El sistema no puede encontrar el archivo especificado.";
        case 3:
            return "El sistema no puede encontrar la ruta especificada.";
        case 5:
            return "Acceso denegado.";
        case 13:
            return "Los datos no son válidos.";
        case 31:
            return "Uno de los dispositivos vinculados al sistema no funciona.";
        case 87:
            return "El parámetro no es correcto.";
        case 111:
            return "El nombre del archivo es demasiado largo.";
        case 112:
            return "No hay suficiente espacio en el disco.";
        case 120:
            return "Esta función no se admite en este sistema.";
        case 232:
            return "Se está cerrando la canalización.";
        case 1018:
            return "Se intentó realizar una operación no válida en una clave del Registro marcada "
                   "para su eliminación.";
        case 1060:
            return "El servicio especificado no existe como servicio instalado.";
        case 1063:
            return "El proceso del servicio no se pudo conectar al controlador de servicios.";
        case 1168:
            return "Elemento no encontrado.";
        // Codes without a text get a generic one: 1062, for example, reads "Error del sistema
        // 1062.".
        default:
            return "Error del sistema " + std::to_string(code) + ".";
    }
}

// Only four errno values get a cause; for example, ENOSPC gives other.
ErrorCause native_error_cause(int code) {
    switch (code) {
        case ENOENT:
        case ENOTDIR:
            return ErrorCause::not_found;
        case EACCES:
        case EPERM:
            return ErrorCause::access_denied;
        default:
            return ErrorCause::other;
    }
}

std::string os_error_text(const std::string& message, long long code) {
    return message + " (os error " + std::to_string(code) + ")";
}

// Example: ENOENT gives the C library's message plus " (os error 2)", the cause not_found and os
// code 2.
Error native_error(int code) {
    return Error(os_error_text(native_error_message(code), code), native_error_cause(code), code);
}

// The unsigned Windows code is stored as the error's int os code.
Error windows_error(std::uint32_t code) {
    return Error(os_error_text(windows_error_message(code), code), windows_error_cause(code),
                 static_cast<int>(code));
}

}  // namespace ks::platform
