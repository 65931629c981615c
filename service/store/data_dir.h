// Where the service keeps its state, and the names of the files in it.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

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

/// Creates the data folder (owner-only) with its missing parents.
Result<void> ensure_data_dir(const std::filesystem::path& data);

/// The files the service keeps at the top of its data folder, with their temporaries, and the
/// folders it keeps there whole: what a take-back reaches.
inline constexpr std::array<std::string_view, 8> kKeptDataFiles = {
    kConfigFile, kConfigTemp, kStateFile,      kStateTemp,
    kEventsFile, kEventsTemp, kEventsLockFile, kExpectedStopFile};
inline constexpr std::array<std::string_view, 1> kKeptDataFolders = {kListsDir};

/// At install and at every start of the service: creates the data folder, or takes an existing
/// one back for the service alone, so that a folder someone else made first does not stay theirs
/// to rewrite or empty. Only the folder and what the service keeps in it are taken (owner and
/// owner-only protection; a kept file with a second name elsewhere gets a private copy of its
/// own; links, junctions, devices, FIFOs and sockets in a kept name are removed, never
/// followed); every other entry is left as it is. Fails only when the folder cannot be made or
/// opened at all; an entry it cannot take is passed over and the first such failure returned in
/// the outcome, as "no se pudo asegurar la carpeta de datos", the entry and the system's text.
Result<platform::TakeBackOutcome> secure_data_dir(const std::filesystem::path& data);

/// Replaces `target` with `bytes`: written whole to `temp` (owner-only), then renamed onto
/// `target`, so the file is either the old or the new one, never half-written.
Result<void> replace_file(const std::filesystem::path& target, const std::filesystem::path& temp,
                          std::string_view bytes);

}  // namespace ks
