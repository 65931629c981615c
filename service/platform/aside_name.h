// The name a folder that is not the service's own is set aside under, in the same parent.
#pragma once

#include <string>
#include <string_view>

namespace ks::platform {

/// `name` followed by ".ajena-", `stamp`, "-" and eight random lowercase letters, drawn anew on
/// every call from the system's unpredictable source: nobody can make the name beforehand, so
/// names made ahead of time cannot use up the tries of a set-aside.
std::string aside_name(std::string_view name, std::string_view stamp);

}  // namespace ks::platform
