// The rules by which a folder, and a file in a folder set aside, count as the service's own on
// this system.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

namespace ks::platform::posix {

/// Whether a folder, read with lstat or fstat on a descriptor opened without following links,
/// is the service's own: a folder itself (not a link), owned by `service_user` and private (no
/// group or other bits). Such a folder can be renamed, emptied or widened by nobody but its
/// owner and root.
inline bool own_folder(const struct stat& st, uid_t service_user) {
    return S_ISDIR(st.st_mode) && st.st_uid == service_user && (st.st_mode & 077) == 0;
}

/// Why a file, read with fstat on a descriptor opened without following links, is not one the
/// service wrote itself, or null when it is: a regular file owned by `service_user`, that no
/// group or other may write, with one name (a second name elsewhere may be someone else's to
/// change). The service writes its files so (0600); a folder of its own that an administrator
/// widened keeps them so.
inline const char* not_own_file(const struct stat& st, uid_t service_user) {
    if (!S_ISREG(st.st_mode)) return "no es un archivo";
    if (st.st_uid != service_user) return "no es del servicio";
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return "no es del servicio: otros pueden modificarlo";
    if (st.st_nlink != 1) return "no es del servicio: tiene más de un nombre";
    return nullptr;
}

}  // namespace ks::platform::posix
