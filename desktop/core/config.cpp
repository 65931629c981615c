/*
 * Assembles the read-only Configuration from compile-time constants plus the caller's key text,
 * platform key and installer type. It fails, returning no configuration, when the update-signing
 * key does not parse or the asset table lacks /index.html.
 */
#include "core/config.h"

#include "core/constants.h"

namespace ksd {

ks::Result<Configuration> build_configuration(const AssetIndex& assets,
                                              std::string_view pubkey_base64,
                                              std::string_view platform_key,
                                              std::string_view installer_type) {
    Configuration config;
    config.product_name = constants::kProductName;
    config.version = constants::kVersion;
    config.identifier = constants::kIdentifier;
    config.package_name = constants::kPackageName;
    config.description = constants::kDescription;
    config.window = {std::string(constants::kMainWindow),
                     std::string(constants::kProductName),
                     "index.html",
                     constants::kWindowWidth,
                     constants::kWindowHeight,
                     constants::kWindowMinWidth,
                     constants::kWindowMinHeight};
    // Parsing here makes a malformed key fail the whole build, with context naming the update key;
    // the updater settings then hold both the original text and the parsed key.
    auto key = parse_minisign_key(pubkey_base64);
    if (!key) return std::move(key).error().context("clave pública de actualizaciones");
    config.facilities.deep_link.schemes = {std::string(constants::kUrlScheme)};
    config.facilities.updater = {
        {std::string(constants::kUpdateFeed)}, std::string(pubkey_base64), key.value(), "passive"};
    // The HTTP facility may reach any path on the account server and no other host.
    config.facilities.http.scope = std::string(constants::kAccountServer) + "/*";
    config.platform_key = platform_key;
    config.installer_type = installer_type;
    if (!find_asset(assets, "/index.html"))
        return ks::fail("los recursos incrustados no tienen /index.html");
    config.assets = assets;
    return config;
}

}  // namespace ksd
