/*
 * Checks how the data folder is chosen from the environment and platform defaults, that
 * replace_file writes through a temporary and keeps the old file when that write fails, and how
 * version.txt is written and read back. Environment lookups go through an injected function, so no
 * real variables are read.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>

#include "fakes/service/temp_dir.h"
#include "store/data_dir.h"
#include "store/list_version.h"

namespace ks {
namespace {

// Builds an EnvLookup over a fixed map; a name not in the map reads as unset.
EnvLookup env_of(std::map<std::string, std::string> vars) {
    // The map is copied into the closure, so the lookup outlives the argument.
    return [vars](const std::string& name) -> std::optional<std::string> {
        auto it = vars.find(name);
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
}

// KS_DATA_DIR wins and is used as given; otherwise the variable the defaults name, or their fixed
// base, gets the folder name appended. No separator is added after one already there, either slash
// or backslash. A value with invalid bytes counts as unset, and Linux defaults name no variable,
// so ProgramData is ignored there.
TEST(DataDir, WindowsAndLinuxRules) {
    const platform::DataDirDefaults windows{"ProgramData", "C:\\ProgramData", '\\'};
    const platform::DataDirDefaults linux_defaults{"", "/var/lib", '/'};
    const struct {
        std::map<std::string, std::string> env;
        const platform::DataDirDefaults& defaults;
        std::string dir;
    } cases[] = {
        {{{"KS_DATA_DIR", "D:\\x"}}, windows, "D:\\x"},
        {{}, windows, "C:\\ProgramData\\KorinSelden"},
        {{{"ProgramData", "E:\\Data"}}, windows, "E:\\Data\\KorinSelden"},
        {{{"ProgramData", "E:\\Data\\"}}, windows, "E:\\Data\\KorinSelden"},
        {{{"ProgramData", "E:/Data/"}}, windows, "E:/Data/KorinSelden"},
        {{{"KS_DATA_DIR", ""}}, windows, ""},        // used unchanged, even empty
        {{{"KS_DATA_DIR", "rel"}}, windows, "rel"},  // or relative
        {{{"KS_DATA_DIR", "bad\xFF"}, {"ProgramData", "F:\\P"}}, windows, "F:\\P\\KorinSelden"},
        {{{"ProgramData", "\xC3"}}, windows, "C:\\ProgramData\\KorinSelden"},
        {{}, linux_defaults, "/var/lib/KorinSelden"},
        {{{"ProgramData", "/x"}}, linux_defaults, "/var/lib/KorinSelden"},
        {{{"KS_DATA_DIR", "/tmp/ks"}}, linux_defaults, "/tmp/ks"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(data_dir_from(env_of(c.env), c.defaults), c.dir);
}

TEST(DataDir, ReplaceFileLeavesTheOldFileOnFailure) {
    test::TempDir dir;
    dir.write("config.json", "old");
    // A folder where the temporary should go makes the first write fail before config.json is
    // touched.
    std::filesystem::create_directory(dir / "config.tmp");  // the temporary cannot be written
    auto r = replace_file(dir / "config.json", dir / "config.tmp", "new");
    ASSERT_FALSE(r.ok());
    // The error text carries the operating system's error code.
    EXPECT_NE(r.error().message().find(" (os error "), std::string::npos) << r.error().message();
    EXPECT_EQ(dir.read("config.json"), "old");

    ASSERT_TRUE(replace_file(dir / "state.json", dir / "state.tmp", "fresh").ok());
    EXPECT_EQ(dir.read("state.json"), "fresh");
    // On success the temporary is renamed away, leaving no leftover file.
    EXPECT_FALSE(std::filesystem::exists(dir / "state.tmp"));
    struct stat st {};
    ASSERT_EQ(::stat((dir / "state.json").c_str(), &st), 0);
    // The replaced file is readable and writable by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Reading trims surrounding whitespace and keeps inner spaces; a missing file, empty or blank-only
// text, or invalid bytes give no version.
TEST(ListVersion, TrimmedOrAbsent) {
    test::TempDir dir;
    EXPECT_FALSE(read_list_version(dir.path()));
    const struct {
        std::string content;
        std::optional<std::string> version;
    } cases[] = {
        {" 2026.12.1\r\n", "2026.12.1"},   {"v 1", "v 1"},
        {" \t\r\n\xC2\xA0", std::nullopt}, {"", std::nullopt},
        {"v\xFF", std::nullopt},
    };
    ASSERT_TRUE(write_list_version(dir.path(), " v2 ").ok());
    // Writing does not trim; trimming happens only on reading.
    EXPECT_EQ(dir.read("version.txt"), " v2 ");  // written unchanged
    EXPECT_EQ(read_list_version(dir.path()), "v2");
    for (const auto& c : cases) {
        dir.write("version.txt", c.content);
        EXPECT_EQ(read_list_version(dir.path()), c.version) << c.content;
    }
}

}  // namespace
}  // namespace ks
