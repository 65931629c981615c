// The rule by which a folder counts as the service's own on this system.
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

}  // namespace ks::platform::posix
