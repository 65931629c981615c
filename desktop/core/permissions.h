// The permission set of the window `main`: which commands its own pages may call, and the URL
// scopes of the HTTP and opener facilities. Checked natively before any command runs.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace ksd {

/// Answers whether `command` may run for a page of `origin` in the window `label`; a refusal
/// names the command ("comando no permitido: <command>").
ks::Result<void> check_command(std::string_view label, std::string_view origin,
                               std::string_view command);

/// True for origins that are the application's own: the embedded assets' origin, and in a
/// development build the development server's.
bool is_own_origin(std::string_view origin);

/// The application's own origins in this build (the bridge script is given exactly these).
std::vector<std::string_view> own_origins();

/// The address the window `main` opens: the embedded `content` asset, or the development
/// server's page in a development build.
std::string start_url(std::string_view content);

/// Every command granted to the window `main`'s own pages.
std::span<const std::string_view> granted_commands();

/// The HTTP facility's scope `scope` ("scheme://host/path*"); by default only the account
/// server over https, any path.
ks::Result<void> check_http_scope(std::string_view url, std::string_view scope = {});

/// The opener's scope: mailto, tel, http and https URLs.
ks::Result<void> check_opener_scope(std::string_view url);

}  // namespace ksd
