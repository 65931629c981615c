// The application configuration: identity, the window `main`, facility settings and the
// embedded assets. Built once per start on its own thread, read-only afterwards.
#pragma once

#include <string>
#include <vector>

#include "common/result.h"
#include "core/assets.h"
#include "core/minisign.h"

namespace ksd {

struct WindowConfig {
    std::string label;
    std::string title;
    std::string content;  ///< the asset the window opens, "index.html"
    int width = 0, height = 0, min_width = 0, min_height = 0;
    bool centered = true, resizable = true, decorated = true, visible = true;
};

/// The deep-link facility's URL schemes, in the configured order.
struct DeepLinkSettings {
    std::vector<std::string> schemes;
};

struct UpdaterSettings {
    std::vector<std::string> endpoints;  ///< the update feed URLs (one)
    std::string pubkey_base64;           ///< the update-signing key as configured
    MinisignKey key;                     ///< the same key, read
    std::string install_mode;            ///< how the installer runs: "passive"
};

/// The HTTP facility's scope, "scheme://host/path*".
struct HttpSettings {
    std::string scope;
};

struct FacilitySettings {
    DeepLinkSettings deep_link;
    UpdaterSettings updater;
    HttpSettings http;
};

struct Configuration {
    std::string product_name, version, identifier, package_name, description;
    WindowConfig window;
    FacilitySettings facilities;
    std::string platform_key;    ///< operating system and processor, e.g. "linux-x86_64"
    std::string installer_type;  ///< how this program file was installed
    AssetIndex assets;
};

/// Builds the configuration from the compiled-in values; fails when the configured public
/// key is malformed or the asset table lacks the entry page.
ks::Result<Configuration> build_configuration(const AssetIndex& assets,
                                              std::string_view pubkey_base64,
                                              std::string_view platform_key,
                                              std::string_view installer_type);

}  // namespace ksd
