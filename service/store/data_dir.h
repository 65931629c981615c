// Where the service keeps its state, and the names of the files in it.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "platform/files.h"

namespace ks {

inline constexpr const char* kConfigFile = "config.json";
inline constexpr const char* kConfigTemp = "config.tmp";
inline constexpr const char* kStateFile = "state.json";
inline constexpr const char* kStateTemp = "state.tmp";
inline constexpr const char* kEventsFile = "events.jsonl";
inline constexpr const char* kEventsTemp = "events.tmp";
inline constexpr const char* kEventsLockFile = "events.lock";
inline constexpr const char* kListsDir = "listas";
inline constexpr const char* kExpectedStopFile = "detencion-esperada";

/// An environment lookup: the raw value of a variable, or absent when unset.
using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;

/// The data folder as text, from an environment lookup and the system's defaults: `KS_DATA_DIR`
/// exactly as set (when valid UTF-8), else the program-data folder joined with "KorinSelden".
/// Pure: creates nothing.
std::string data_dir_from(const EnvLookup& env, const platform::DataDirDefaults& defaults);

/// The data folder of this process's environment and system. Never fails; creates nothing.
std::filesystem::path data_dir();

/// The lists folder inside a data folder.
inline std::filesystem::path lists_dir(const std::filesystem::path& data) {
    return data / kListsDir;
}

/// Creates the data folder (owner-only) with its missing parents; a link in its place fails it.
Result<void> ensure_data_dir(const std::filesystem::path& data);

/// The largest kept file carried from a folder that was not the service's own: the largest
/// list the feed may send, and room for a long backlog of unsent events.
inline constexpr std::uint64_t kMaxKeptFileBytes = std::uint64_t{64} << 20;

/// The data folder as a start has it.
struct DataFolderStart {
    /// The service's own folder is at the name (kept, or made fresh). When false, no private
    /// folder could be had there: the run reads and writes nothing under the name, and the next
    /// start tries again.
    bool ready = false;
    /// The lines for standard error and for `install`'s output, in order, without line ends:
    /// where a folder that was not the service's went, what was left and why, or what stood in
    /// the way.
    std::vector<std::string> report;
    /// lastError at start: "datos: " and what stood in the way, or the first entry left; none
    /// when everything was had.
    std::optional<std::string> last_error;
};

/// At install and at every start of the service: has the data folder by the one rule of
/// `platform::take_data_folder` over what the service keeps (config.json, state.json,
/// events.jsonl, the expected-stop marker, and the lists with version.txt in "listas"; their
/// temporaries and the events lock are checked in place only). A folder that is not the
/// service's own is moved aside with a name stamped with `now` (UTC) and random letters, and
/// those of its kept files that the service wrote itself are copied into a fresh private folder.
DataFolderStart secure_data_dir(const std::filesystem::path& data,
                                std::chrono::system_clock::time_point now);

/// Whether the folder at `data` is the service's own now (read only).
bool data_dir_is_own(const std::filesystem::path& data);

/// For `stop` and `uninstall`, which write the marker and the tamper event into the data folder
/// and set nothing aside: none when the folder at `data` is the service's own (made fresh first
/// when nothing is at the name), else the line saying why nothing may be written there. What
/// stands at the name is never changed.
std::optional<std::string> data_dir_for_command(const std::filesystem::path& data);

/// Replaces `target` with `bytes`: written whole to `temp` (owner-only), then renamed onto
/// `target`, so the file is either the old or the new one, never half-written.
Result<void> replace_file(const std::filesystem::path& target, const std::filesystem::path& temp,
                          std::string_view bytes);

}  // namespace ks
