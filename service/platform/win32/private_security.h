// The data folder's protection on Windows: readable and writable only by SYSTEM and the
// Administrators group, not inherited from the parent, set on an open handle or given to what is
// created, and the check that tells the service's own folder from any other.
#pragma once

#include <windows.h>

namespace ks::platform::win32 {

/// The protected owner-only DACL for a new file or folder, with no owner (the creator's), built
/// once for the life of the process (null when it could not be built). Folders hand the same
/// rights down to what is created in them.
PSECURITY_DESCRIPTOR new_private_descriptor(bool folder);

/// The descriptor of a fresh data folder: the private folder DACL with the Administrators group
/// as owner, so that the folder is the service's own whether SYSTEM or an elevated administrator
/// made it (null when it could not be built).
PSECURITY_DESCRIPTOR new_own_folder_descriptor();

/// Whether a folder's security makes it the service's own: owned by SYSTEM or the
/// Administrators, and a protected DACL that is exactly the private folder one (full access for
/// SYSTEM and for the Administrators, handed down to files and folders, nothing else). Such an
/// owner is given only by SYSTEM or an administrator, never by the standard user who may have
/// made a folder first.
bool is_private_folder_security(PSECURITY_DESCRIPTOR sd);

/// What Wine reads back for a folder made private by `user`, as it keeps no descriptor of its
/// own and answers with one made from the Unix mode: owned by `user`, and a DACL (unprotected)
/// of exactly full access for SYSTEM and for `user`, handed down to files and folders. A folder
/// that anyone else may read or that was made otherwise reads back with more.
bool is_mapped_private_folder_security(PSECURITY_DESCRIPTOR sd, PSID user);

/// Whether a folder's security, read from the system, makes it the service's own: the check of
/// `is_private_folder_security`, or, only under Wine (which keeps no owner or protected DACL and
/// enforces no rights at all), that of `is_mapped_private_folder_security` for this process's
/// user.
bool is_own_folder_security(PSECURITY_DESCRIPTOR sd);

/// Why a file's security keeps it from being one the service wrote itself, or null when it is
/// one: owned by SYSTEM or the Administrators, with a DACL that grants nobody else a right to
/// change it (its data, attributes or extended attributes; deleting it; its DACL or owner; or a
/// generic right holding one). Deny entries and inherit-only ones grant nothing; no DACL at all
/// grants everything.
const char* not_service_file_security(PSECURITY_DESCRIPTOR sd);

/// What Wine reads back for a file the service wrote privately while running as `user`: owned by
/// `user`, and a DACL (unprotected, not handed down) of exactly full access for SYSTEM and for
/// `user`. A file anyone else may read or write reads back with more.
bool is_mapped_private_file_security(PSECURITY_DESCRIPTOR sd, PSID user);

/// The check of a kept file in a folder set aside, on its security as read from the system: that
/// of `not_service_file_security`, or, only under Wine, the form of
/// `is_mapped_private_file_security` for this process's user.
const char* not_own_file_security(PSECURITY_DESCRIPTOR sd);

/// Sets the protected owner-only DACL on an open file or folder (the handle needs READ_CONTROL
/// and WRITE_DAC; folders hand the same rights down to what is created in them). The owner is
/// left as it is. Returns ERROR_SUCCESS or the system's code.
DWORD set_private_security(HANDLE handle, bool folder);

}  // namespace ks::platform::win32
