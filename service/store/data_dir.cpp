#include "store/data_dir.h"

#include "common/utf8.h"

namespace ks {

std::string data_dir_from(const EnvLookup& env, const platform::DataDirDefaults& defaults) {
    if (auto v = env("KS_DATA_DIR"); v && is_valid_utf8(*v)) return *v;
    std::string base(defaults.program_data_fallback);
    if (!defaults.program_data_variable.empty()) {
        if (auto v = env(std::string(defaults.program_data_variable)); v && is_valid_utf8(*v)) {
            base = *v;
        }
    }
    const bool ends_with_separator =
        !base.empty() && (base.back() == defaults.separator || base.back() == '/');
    if (!ends_with_separator) base += defaults.separator;
    return base + "KorinSelden";
}

std::filesystem::path data_dir() {
    return platform::path_from_utf8(
        data_dir_from(platform::environment_variable, platform::data_dir_defaults()));
}

Result<void> ensure_data_dir(const std::filesystem::path& data) {
    return platform::create_private_dirs(data);
}

Result<platform::TakeBackOutcome> secure_data_dir(const std::filesystem::path& data) {
    KS_TRY_ASSIGN(auto outcome, platform::make_private_tree(
                                    data, platform::KeptEntries{kKeptDataFiles, kKeptDataFolders}));
    if (outcome.first_failure)
        outcome.first_failure =
            std::move(*outcome.first_failure).context("no se pudo asegurar la carpeta de datos");
    return outcome;
}

Result<void> replace_file(const std::filesystem::path& target, const std::filesystem::path& temp,
                          std::string_view bytes) {
    KS_TRY(platform::write_private_file(temp, bytes));
    return platform::rename_replacing(temp, target);
}

}  // namespace ks
