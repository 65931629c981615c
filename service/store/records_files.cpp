/*
 * Reads and writes config.json and state.json in the data folder. The loaders turn every missing
 * file, read error or parse failure into an empty optional or a default Policy, so callers never
 * receive an error from them. The savers create the folder with ensure_data_dir first, then hand
 * the serialized JSON to replace_file along with the matching temporary file name.
 */
#include "store/records_files.h"

#include "common/json_reader.h"
#include "platform/files.h"
#include "store/data_dir.h"

namespace ks {

std::optional<Config> load_config(const std::filesystem::path& data) {
    auto bytes = platform::read_file(data / kConfigFile);
    if (!bytes) return std::nullopt;
    auto config = json::read_whole(*bytes, deserialize_config);
    if (!config) return std::nullopt;
    return std::move(*config);
}

Policy load_state(const std::filesystem::path& data) {
    auto bytes = platform::read_file(data / kStateFile);
    if (!bytes) return Policy{};
    auto state = json::read_whole(*bytes, deserialize_state);
    if (!state) return Policy{};
    return std::move(state->policy);
}

Result<void> save_config(const std::filesystem::path& data, const Config& config) {
    KS_TRY(ensure_data_dir(data));
    return replace_file(data / kConfigFile, data / kConfigTemp, config_to_json(config));
}

Result<void> remove_config(const std::filesystem::path& data) {
    std::error_code ec;
    // The error_code overload of remove reports a file that is already missing as no error, so
    // deleting twice succeeds.
    std::filesystem::remove(data / kConfigFile, ec);
    if (ec) return platform::os_error(ec.value());
    return {};
}

Result<void> save_state(const std::filesystem::path& data, const Policy& policy) {
    KS_TRY(ensure_data_dir(data));
    return replace_file(data / kStateFile, data / kStateTemp, state_to_json(State{policy}));
}

}  // namespace ks
