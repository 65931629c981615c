// Error texts of the stand-in: the messages that a Spanish Windows gives for the codes the
// service manager and process calls return, so that errors read as they would on the real system.
#include <cerrno>
#include <string>

#include "platform/linux/standin_service_manager.h"
#include "platform/service_manager.h"

namespace ks::platform::standin {

namespace {

const char* message_for(int code) {
    switch (code) {
        case kErrorFileNotFound:
            return "El sistema no puede encontrar el archivo especificado.";
        case kErrorAccessDenied:
            return "Acceso denegado.";
        case kErrorInvalidHandle:
            return "Identificador no válido.";
        case 8:
            return "No hay suficiente espacio de almacenamiento para procesar este comando.";
        case 31:
            return "Uno de los dispositivos vinculados al sistema no funciona.";
        case kErrorInvalidParameter:
            return "El parámetro no es correcto.";
        case kErrorCallNotImplemented:
            return "Esta función no es compatible con el sistema.";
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
        case kErrorServiceDoesNotExist:
            return "El servicio especificado no existe como servicio instalado.";
        case kErrorServiceCannotAcceptCtrl:
            return "El servicio no puede aceptar mensajes de control en este momento.";
        case kErrorServiceNotActive:
            return "El servicio no se ha iniciado.";
        case kErrorFailedServiceControllerConnect:
            return "El proceso del servicio no se pudo conectar al controlador de servicio.";
        case kErrorServiceSpecificError:
            return "El servicio ha devuelto un código de error específico del servicio.";
        case kErrorProcessAborted:
            return "El proceso ha terminado inesperadamente.";
        case kErrorServiceMarkedForDelete:
            return "El servicio especificado se ha marcado para ser eliminado.";
        case kErrorServiceExists:
            return "El servicio especificado ya existe.";
        default:
            return nullptr;
    }
}

}  // namespace

Error os_error(int code) {
    const char* text = message_for(code);
    std::string message = text ? text : "Error del sistema " + std::to_string(code) + ".";
    return Error(message + " (os error " + std::to_string(code) + ")", code);
}

int windows_code_from_errno(int err) {
    switch (err) {
        case ENOENT:
        case ENOTDIR:
            return kErrorFileNotFound;
        case EACCES:
        case EPERM:
        case EROFS:
            return kErrorAccessDenied;
        case ENOEXEC:
            return 193;
        case ENOMEM:
            return 8;
        case ENAMETOOLONG:
            return kErrorInvalidName;
        case EINVAL:
            return kErrorInvalidParameter;
        default:
            return 31;
    }
}

}  // namespace ks::platform::standin
