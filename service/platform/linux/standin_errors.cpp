// Error texts of the stand-in service manager: the messages a Spanish Windows gives for the
// service-manager and process codes, on top of the platform's general table.
#include <string>

#include "platform/linux/standin_service_manager.h"
#include "platform/service_manager.h"
#include "platform/system_error.h"

namespace ks::platform::standin {

namespace {

// Returns the local text for the codes listed here, or nullptr so that the caller falls back to
// the general table. Codes 8 and 193 are the values windows_code_for_errno gives for ENOMEM and
// ENOEXEC.
const char* service_message(std::uint32_t code) {
    switch (code) {
        case kErrorInvalidHandle:
            return "Identificador no válido.";
        case 8:
            return "No hay suficiente espacio de almacenamiento para procesar este comando.";
        case kErrorInvalidName:
            return "La sintaxis del nombre del archivo, del directorio o de la etiqueta del "
                   "volumen "
                   "no es correcta.";
        case 193:
            return "No es una aplicación Win32 válida.";
        case kErrorInvalidServiceControl:
            return "El control solicitado no es válido para este servicio.";
        case kErrorServiceRequestTimeout:
            return "El servicio no respondió a tiempo a la solicitud de inicio o de control.";
        case kErrorServiceAlreadyRunning:
            return "Ya se está ejecutando una instancia del servicio.";
        case kErrorServiceCannotAcceptCtrl:
            return "El servicio no puede aceptar mensajes de control en este momento.";
        case kErrorServiceNotActive:
            return "El servicio no se ha iniciado.";
        case kErrorServiceSpecificError:
            return "El servicio ha devuelto un código de error específico del servicio.";
        case kErrorProcessAborted:
            return "El proceso ha terminado inesperadamente.";
        case kErrorServiceMarkedForDelete:
            return "El servicio especificado se ha marcado para ser eliminado.";
        case kErrorServiceExists:
            return "El servicio especificado ya existe.";
        case 1015:
            return "El Registro está dañado.";
        default:
            return nullptr;
    }
}

}  // namespace

// Builds the error from the local text, the cause that windows_error_cause gives for the code, and
// the code itself as the numeric OS code.
Error os_error(std::uint32_t code) {
    const char* text = service_message(code);
    // Codes without a local text go to the platform's general table unchanged.
    if (text == nullptr) return windows_error(code);
    return Error(os_error_text(text, code), windows_error_cause(code), static_cast<int>(code));
}

}  // namespace ks::platform::standin
