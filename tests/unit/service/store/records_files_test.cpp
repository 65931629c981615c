/*
 * Tests load and save of the config and state records in a data folder. load_config gives a config
 * only for one whole JSON object with apiUrl and deviceToken, defaulting the device id and lists
 * URL. load_state falls back to a default Policy for anything missing or unreadable. Saving
 * creates the folder private and both records read back equal.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "fakes/service/temp_dir.h"
#include "store/data_dir.h"
#include "store/records_files.h"

namespace ks {
namespace {

TEST(LoadConfig, OnlyAWholeValidConfigLinks) {
    const std::string two = "{\"apiUrl\":\"https://a\",\"deviceToken\":\"ksd_x\"}";
    // A byte-order mark or a second JSON value rejects the file. Trailing white space, CRLF
    // included, is accepted.
    const struct {
        const char* name;
        std::optional<std::string> content;  // absent: no file
        bool linked;
    } cases[] = {
        {"missing", std::nullopt, false},      {"empty object", "{}", false},
        {"api and token", two, true},          {"byte-order mark", "\xEF\xBB\xBF" + two, false},
        {"second value", two + "\n{}", false}, {"trailing white space", two + " \r\n\t", true},
        {"not JSON", "apiUrl=x", false},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        if (c.content) dir.write("config.json", *c.content);
        auto config = load_config(dir.path());
        EXPECT_EQ(config.has_value(), c.linked) << c.name;
        if (config) {
            // Neither field is in the file, so device_id stays empty and lists_url takes the
            // default.
            EXPECT_FALSE(config->device_id);
            EXPECT_EQ(config->lists_url, default_lists_url());
        }
    }
}

TEST(LoadState, AnythingButAValidStateIsTheDefaultPolicy) {
    const Policy defaults;
    const struct {
        const char* name;
        std::optional<std::string> content;
        std::int64_t version;
    } cases[] = {
        {"missing", std::nullopt, 0},
        {"empty file", "", 0},
        {"null policy", "{\"policy\":null}", 0},
        {"empty object", "{}", 0},
        {"damaged", "{\"policy\":{\"version\":5}", 0},
        {"good", "{\"policy\":{\"version\":5,\"level\":3}}", 5},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        if (c.content) dir.write("state.json", *c.content);
        const Policy p = load_state(dir.path());
        EXPECT_EQ(p.version, c.version) << c.name;
        // Truncated JSON, a null policy and "{}" all give the exact default Policy, not a partial
        // one.
        if (c.version == 0) {
            EXPECT_EQ(p, defaults) << c.name;
        }
    }
}

TEST(SaveRecords, RoundTripThroughPrivateFiles) {
    test::TempDir dir;
    const auto data = dir / "a" / "KorinSelden";
    Config c{"https://api.test", "ksd_secret", 12, default_lists_url()};
    ASSERT_TRUE(save_config(data, c).ok());
    EXPECT_EQ(load_config(data), c);
    Policy p;
    p.version = 9;
    p.allowlist = {"ok.test"};
    ASSERT_TRUE(save_state(data, p).ok());
    EXPECT_EQ(load_state(data), p);
    // No config.tmp remains beside the saved config.
    EXPECT_FALSE(std::filesystem::exists(data / "config.tmp"));

    struct stat st {};
    ASSERT_EQ(::stat(data.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);  // the folder holds the device token
    ASSERT_EQ(::stat((data / "config.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace ks
