// A data folder that another user made first, or filled with links, is taken back at start
// without following anything planted in it and without losing what the service keeps there.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "fakes/service/temp_dir.h"
#include "store/data_dir.h"
#include "store/events_file.h"

namespace ks {
namespace {

namespace fs = std::filesystem;

// An unprivileged account known to every system (nobody).
constexpr uid_t kOtherUser = 65534;
constexpr gid_t kOtherGroup = 65534;

struct stat stat_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st;
}

void give_away(const fs::path& p, mode_t mode) {
    ASSERT_EQ(::lchown(p.c_str(), kOtherUser, kOtherGroup), 0) << p;
    ASSERT_EQ(::chmod(p.c_str(), mode), 0) << p;
}

class SecureDataDir : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "taking a folder back from another user needs root";
        data = top.path() / "KorinSelden";
        outside = top.path() / "outside";
        fs::create_directories(outside);
        top.write("outside/secret.txt", "no tocar\n");
        ASSERT_EQ(::chmod((outside / "secret.txt").c_str(), 0644), 0);
    }

    test::TempDir top;
    fs::path data;
    fs::path outside;
};

TEST_F(SecureDataDir, AnotherUsersFolderIsTakenBackWithWhatTheServiceKeeps) {
    fs::create_directories(data / "listas");
    const std::string config = "{\"apiUrl\":\"https://api.example\",\"deviceToken\":\"ksd_x\"}";
    top.write("KorinSelden/config.json", config);
    top.write("KorinSelden/state.json", "{}");
    top.write("KorinSelden/listas/version.txt", "v7");
    top.write("KorinSelden/listas/ads.txt.gz", "gz");
    for (const char* name : {"", "listas"})
        give_away(data / name, 0777);
    for (const char* name :
         {"config.json", "state.json", "listas/version.txt", "listas/ads.txt.gz"})
        give_away(data / name, 0666);

    // What the other user plants: a link where the service appends its events, a link to a
    // folder, a second name of a file elsewhere, a FIFO that would hold an open for ever.
    fs::create_symlink(outside / "secret.txt", data / "events.jsonl");
    fs::create_directory_symlink(outside, data / "listas" / "otra");
    fs::create_hard_link(outside / "secret.txt", data / "state.tmp");
    ASSERT_EQ(::mkfifo((data / "events.lock").c_str(), 0666), 0);

    ASSERT_TRUE(secure_data_dir(data));

    for (const char* name : {"", "listas"}) {
        const struct stat st = stat_of(data / name);
        EXPECT_EQ(st.st_uid, 0u) << name;
        EXPECT_EQ(st.st_mode & 07777, 0700u) << name;
    }
    for (const char* name :
         {"config.json", "state.json", "listas/version.txt", "listas/ads.txt.gz"}) {
        const struct stat st = stat_of(data / name);
        EXPECT_EQ(st.st_uid, 0u) << name;
        EXPECT_EQ(st.st_mode & 07777, 0600u) << name;
    }
    for (const char* name : {"events.jsonl", "listas/otra", "state.tmp", "events.lock"}) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(data / name))) << name;
    }
    EXPECT_EQ(top.read("KorinSelden/config.json"), config);
    EXPECT_EQ(top.read("KorinSelden/listas/version.txt"), "v7");

    // Nothing outside moved: the linked file keeps its content, owner, mode and single name.
    const struct stat secret = stat_of(outside / "secret.txt");
    EXPECT_EQ(top.read("outside/secret.txt"), "no tocar\n");
    EXPECT_EQ(secret.st_mode & 07777, 0644u);
    EXPECT_EQ(secret.st_nlink, 1u);

    // The service's next event goes into a file of its own.
    ASSERT_TRUE(append_event(data, Event{}));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(data / "events.jsonl")));
    EXPECT_EQ(top.read("outside/secret.txt"), "no tocar\n");
}

TEST_F(SecureDataDir, TheFolderItselfALinkIsReplacedByAPrivateFolder) {
    fs::create_directory_symlink(outside, data);
    const mode_t outside_mode = stat_of(outside).st_mode & 07777;
    ASSERT_TRUE(secure_data_dir(data));
    const struct stat st = stat_of(data);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_TRUE(fs::is_empty(data));
    EXPECT_EQ(stat_of(outside).st_mode & 07777, outside_mode);
    EXPECT_EQ(top.read("outside/secret.txt"), "no tocar\n");
}

TEST_F(SecureDataDir, MissingFolderIsMadePrivateAndAPrivateOneIsLeftAlone) {
    ASSERT_TRUE(secure_data_dir(data));
    EXPECT_EQ(stat_of(data).st_mode & 07777, 0700u);
    top.write("KorinSelden/state.json", "{}");
    ASSERT_EQ(::chmod((data / "state.json").c_str(), 0600), 0);
    ASSERT_TRUE(secure_data_dir(data));
    EXPECT_EQ(top.read("KorinSelden/state.json"), "{}");
}

TEST_F(SecureDataDir, WritersDoNotFollowAPlantedLinkAndNarrowWhatExists) {
    fs::create_directories(data);
    fs::create_symlink(outside / "secret.txt", data / "events.jsonl");
    fs::create_symlink(outside / "secret.txt", data / "state.tmp");
    EXPECT_FALSE(append_event(data, Event{}));
    EXPECT_FALSE(replace_file(data / "state.json", data / "state.tmp", "{}"));
    EXPECT_EQ(top.read("outside/secret.txt"), "no tocar\n");

    fs::remove(data / "events.jsonl");
    top.write("KorinSelden/events.jsonl", "");
    ASSERT_EQ(::chmod((data / "events.jsonl").c_str(), 0666), 0);
    ASSERT_EQ(::chmod(data.c_str(), 0777), 0);
    ASSERT_TRUE(append_event(data, Event{}));
    EXPECT_EQ(stat_of(data / "events.jsonl").st_mode & 07777, 0600u);
    EXPECT_EQ(stat_of(data).st_mode & 07777, 0700u);
}

}  // namespace
}  // namespace ks
