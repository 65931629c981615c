/*
 * Works out where the data folder is, and at each start takes hold of it through
 * platform::take_data_folder over a fixed layout of kept and working names. The outcome becomes
 * report lines and a start-up lastError. It also gives the commands their own check of the folder
 * and provides the write-then-rename replacement the stores use. The list names are built once,
 * lazily, and shared by every call.
 */
#include "store/data_dir.h"

#include <array>
#include <cstdio>

#include "common/utf8.h"
#include "records/category.h"
#include "store/list_version.h"

namespace ks {

std::string data_dir_from(const EnvLookup& env, const platform::DataDirDefaults& defaults) {
    // A set KS_DATA_DIR that is valid UTF-8 is used as it stands, with nothing appended; an
    // invalid value is not an error and falls through to the defaults.
    if (auto v = env("KS_DATA_DIR"); v && is_valid_utf8(*v)) return *v;
    // The fallback stays when the system names no program-data variable, or that variable is unset
    // or not valid UTF-8.
    std::string base(defaults.program_data_fallback);
    if (!defaults.program_data_variable.empty()) {
        if (auto v = env(std::string(defaults.program_data_variable)); v && is_valid_utf8(*v)) {
            base = *v;
        }
    }
    // A trailing '/' also counts, even where the separator is another character. With separator
    // '/', "/srv/data" and "/srv/data/" both give "/srv/data/KorinSelden". An empty base gives
    // just the separator followed by "KorinSelden".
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

namespace {

// What the service keeps at the top of its data folder.
constexpr std::array<std::string_view, 4> kTopData = {kConfigFile, kStateFile, kEventsFile,
                                                      kExpectedStopFile};
// Temporaries and the events lock are checked in place only: they are never carried over from a
// folder set aside.
constexpr std::array<std::string_view, 4> kTopWorking = {kConfigTemp, kStateTemp, kEventsTemp,
                                                         kEventsLockFile};

// What the service keeps in "listas": one list per category with version.txt, and each list's
// temporary.
struct ListNames {
    // Each data array has one more slot than there are categories; the last slot holds the version
    // file. The string_view arrays point into this object's own strings, so they are valid only
    // while it lives. list_names keeps the single static instance.
    std::array<std::string, kCategoryCount + 1> data_text;
    std::array<std::string, kCategoryCount> working_text;
    std::array<std::string_view, kCategoryCount + 1> data;
    std::array<std::string_view, kCategoryCount> working;
    ListNames() {
        for (std::size_t i = 0; i < kCategoryCount; ++i) {
            // A category named "x" gives "x.txt.gz" and the temporary "x.txt.gz.tmp". The version
            // file has no temporary slot.
            data_text[i] = std::string(kCategoryNames[i]) + ".txt.gz";
            working_text[i] = data_text[i] + ".tmp";
        }
        data_text[kCategoryCount] = kListVersionFile;
        for (std::size_t i = 0; i < data_text.size(); ++i)
            data[i] = data_text[i];
        for (std::size_t i = 0; i < working_text.size(); ++i)
            working[i] = working_text[i];
    }
};

const ListNames& list_names() {
    // A function-local static: it is built on the first call, with initialisation made thread-safe
    // by the language.
    static const ListNames names;
    return names;
}

// The moment as it names a folder set aside: "20261214-083000", in UTC.
std::string stamp_of(std::chrono::system_clock::time_point now) {
    // Flooring to days gives that day's UTC midnight; the time since then, floored to whole
    // seconds, gives the hours, minutes and seconds. The 15-character result fits the 32-byte
    // buffer.
    const auto day = std::chrono::floor<std::chrono::days>(now);
    const std::chrono::year_month_day date{day};
    const std::chrono::hh_mm_ss time{std::chrono::floor<std::chrono::seconds>(now - day)};
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02u%02u-%02ld%02ld%02ld", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<long>(time.hours().count()),
                  static_cast<long>(time.minutes().count()),
                  static_cast<long>(time.seconds().count()));
    return text;
}

std::string path_text(const std::filesystem::path& p) {
    // The UTF-8 form is copied byte for byte, so report lines are UTF-8 whatever the path's native
    // encoding.
    const std::u8string text = p.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace

DataFolderStart secure_data_dir(const std::filesystem::path& data,
                                std::chrono::system_clock::time_point now) {
    const ListNames& lists = list_names();
    const std::array<platform::KeptFolder, 1> folders = {
        platform::KeptFolder{kListsDir, platform::KeptNames{lists.data, lists.working}}};
    const platform::DataFolderLayout layout{platform::KeptNames{kTopData, kTopWorking}, folders,
                                            kMaxKeptFileBytes};

    DataFolderStart start;
    auto taken = platform::take_data_folder(data, layout, stamp_of(now));
    // When the folder could not be had at all, ready stays false and the full error chain is both
    // the only report line and lastError.
    if (!taken) {
        start.last_error = "datos: " + taken.error().full();
        start.report.push_back(*start.last_error);
        return start;
    }
    // The folder counts as ready even when some kept entries were left behind.
    start.ready = true;
    for (const auto& aside : taken->moved_aside)
        start.report.push_back("la carpeta de datos no era del servicio: se apartó en " +
                               path_text(aside));
    // The prefix tells where the leftovers come from: the folder in place, or the copy out of a
    // folder set aside.
    const char* left_from =
        taken->moved_aside.empty() ? "carpeta de datos" : "no se copió de la carpeta apartada";
    for (const Error& left : taken->left)
        start.report.push_back(std::string(left_from) + ": " + left.full());
    // Every leftover goes to the report, but only the first becomes lastError.
    if (!taken->left.empty())
        start.last_error = "datos: " + std::string(left_from) + ": " + taken->left.front().full();
    return start;
}

bool data_dir_is_own(const std::filesystem::path& data) {
    return platform::is_own_data_folder(data);
}

std::optional<std::string> data_dir_for_command(const std::filesystem::path& data) {
    // There are three outcomes: an error, a folder that is not the service's own, or the service's
    // own folder (possibly just made).
    auto own = platform::own_or_fresh_data_folder(data);
    if (!own) return "datos: " + own.error().full();
    if (!*own) return std::string("la carpeta de datos no es del servicio: no se escribió en ella");
    return std::nullopt;
}

Result<void> replace_file(const std::filesystem::path& target, const std::filesystem::path& temp,
                          std::string_view bytes) {
    // If writing the temporary fails, KS_TRY returns at once and the target is untouched.
    KS_TRY(platform::write_private_file(temp, bytes));
    return platform::rename_replacing(temp, target);
}

}  // namespace ks
