#include "core/config.h"

#include "core/constants.h"

namespace ksd {

ks::Result<Configuration> build_configuration(const AssetIndex& assets,
                                              std::string_view pubkey_base64,
                                              std::string_view platform_key,
                                              std::string_view installer_type) {
    Configuration config;
    config.product_name = constants::product_name;
    config.version = constants::version;
    config.identifier = constants::identifier;
    config.package_name = constants::package_name;
    config.description = constants::description;
    config.window = {std::string(constants::main_window),
                     std::string(constants::product_name),
                     "index.html",
                     constants::window_width,
                     constants::window_height,
                     constants::window_min_width,
                     constants::window_min_height};
    auto key = parse_minisign_key(pubkey_base64);
    if (!key) return std::move(key).error().context("clave pública de actualizaciones");
    config.facilities.deep_link.schemes = {std::string(constants::url_scheme)};
    config.facilities.updater = {
        {std::string(constants::update_feed)}, std::string(pubkey_base64), key.value(), "passive"};
    config.facilities.http.scope = std::string(constants::account_server) + "/*";
    config.platform_key = platform_key;
    config.installer_type = installer_type;
    if (!find_asset(assets, "/index.html"))
        return ks::fail("los recursos incrustados no tienen /index.html");
    config.assets = assets;
    return config;
}

}  // namespace ksd
