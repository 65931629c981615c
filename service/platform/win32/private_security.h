// The data folder's protection on Windows: readable and writable only by SYSTEM and the
// Administrators group, not inherited from the parent, set on an open handle or given to what is
// created.
#pragma once

#include <windows.h>

namespace ks::platform::win32 {

/// The protected owner-only DACL for a new file or folder, with no owner (the creator's), built
/// once for the life of the process (null when it could not be built). Folders hand the same
/// rights down to what is created in them.
PSECURITY_DESCRIPTOR new_private_descriptor(bool folder);

/// Sets the protected owner-only DACL on an open file or folder (the handle needs WRITE_DAC;
/// folders hand the same rights down to what is created in them). With `take_owner`, also
/// makes the Administrators group the owner unless SYSTEM or that group owns it already (the
/// handle then needs READ_CONTROL and WRITE_OWNER). Returns ERROR_SUCCESS or the system's code.
DWORD set_private_security(HANDLE handle, bool folder, bool take_owner);

}  // namespace ks::platform::win32
