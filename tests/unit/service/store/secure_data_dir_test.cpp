// A data_ folder that another user made first, or filled with links, is taken back at start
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
        data_ = top_.path() / "KorinSelden";
        outside_ = top_.path() / "outside";
        fs::create_directories(outside_);
        top_.write("outside/secret.txt", "no tocar\n");
        ASSERT_EQ(::chmod((outside_ / "secret.txt").c_str(), 0644), 0);
    }

    test::TempDir top_;
    fs::path data_;
    fs::path outside_;
};

TEST_F(SecureDataDir, AnotherUsersFolderIsTakenBackWithWhatTheServiceKeeps) {
    fs::create_directories(data_ / "listas");
    const std::string config = "{\"apiUrl\":\"https://api.example\",\"deviceToken\":\"ksd_x\"}";
    top_.write("KorinSelden/config.json", config);
    top_.write("KorinSelden/state.json", "{}");
    top_.write("KorinSelden/listas/version.txt", "v7");
    top_.write("KorinSelden/listas/ads.txt.gz", "gz");
    for (const char* name : {"", "listas"})
        give_away(data_ / name, 0777);
    for (const char* name :
         {"config.json", "state.json", "listas/version.txt", "listas/ads.txt.gz"})
        give_away(data_ / name, 0666);

    // What the other user plants: a link where the service appends its events, a link to a
    // folder, a second name of a file elsewhere, a FIFO that would hold an open for ever.
    fs::create_symlink(outside_ / "secret.txt", data_ / "events.jsonl");
    fs::create_directory_symlink(outside_, data_ / "listas" / "otra");
    fs::create_hard_link(outside_ / "secret.txt", data_ / "state.tmp");
    ASSERT_EQ(::mkfifo((data_ / "events.lock").c_str(), 0666), 0);

    ASSERT_TRUE(secure_data_dir(data_));

    for (const char* name : {"", "listas"}) {
        const struct stat st = stat_of(data_ / name);
        EXPECT_EQ(st.st_uid, 0u) << name;
        EXPECT_EQ(st.st_mode & 07777, 0700u) << name;
    }
    for (const char* name :
         {"config.json", "state.json", "listas/version.txt", "listas/ads.txt.gz"}) {
        const struct stat st = stat_of(data_ / name);
        EXPECT_EQ(st.st_uid, 0u) << name;
        EXPECT_EQ(st.st_mode & 07777, 0600u) << name;
    }
    for (const char* name : {"events.jsonl", "listas/otra", "state.tmp", "events.lock"}) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(data_ / name))) << name;
    }
    EXPECT_EQ(top_.read("KorinSelden/config.json"), config);
    EXPECT_EQ(top_.read("KorinSelden/listas/version.txt"), "v7");

    // Nothing outside_ moved: the linked file keeps its content, owner, mode and single name.
    const struct stat secret = stat_of(outside_ / "secret.txt");
    EXPECT_EQ(top_.read("outside/secret.txt"), "no tocar\n");
    EXPECT_EQ(secret.st_mode & 07777, 0644u);
    EXPECT_EQ(secret.st_nlink, 1u);

    // The service's next event goes into a file of its own.
    ASSERT_TRUE(append_event(data_, Event{}));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(data_ / "events.jsonl")));
    EXPECT_EQ(top_.read("outside/secret.txt"), "no tocar\n");
}

TEST_F(SecureDataDir, TheFolderItselfALinkIsReplacedByAPrivateFolder) {
    fs::create_directory_symlink(outside_, data_);
    const mode_t outside_mode = stat_of(outside_).st_mode & 07777;
    ASSERT_TRUE(secure_data_dir(data_));
    const struct stat st = stat_of(data_);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_TRUE(fs::is_empty(data_));
    EXPECT_EQ(stat_of(outside_).st_mode & 07777, outside_mode);
    EXPECT_EQ(top_.read("outside/secret.txt"), "no tocar\n");
}

TEST_F(SecureDataDir, MissingFolderIsMadePrivateAndAPrivateOneIsLeftAlone) {
    ASSERT_TRUE(secure_data_dir(data_));
    EXPECT_EQ(stat_of(data_).st_mode & 07777, 0700u);
    top_.write("KorinSelden/state.json", "{}");
    ASSERT_EQ(::chmod((data_ / "state.json").c_str(), 0600), 0);
    ASSERT_TRUE(secure_data_dir(data_));
    EXPECT_EQ(top_.read("KorinSelden/state.json"), "{}");
}

TEST_F(SecureDataDir, WritersDoNotFollowAPlantedLinkAndNarrowWhatExists) {
    fs::create_directories(data_);
    fs::create_symlink(outside_ / "secret.txt", data_ / "events.jsonl");
    fs::create_symlink(outside_ / "secret.txt", data_ / "state.tmp");
    EXPECT_FALSE(append_event(data_, Event{}));
    EXPECT_FALSE(replace_file(data_ / "state.json", data_ / "state.tmp", "{}"));
    EXPECT_EQ(top_.read("outside/secret.txt"), "no tocar\n");

    fs::remove(data_ / "events.jsonl");
    top_.write("KorinSelden/events.jsonl", "");
    ASSERT_EQ(::chmod((data_ / "events.jsonl").c_str(), 0666), 0);
    ASSERT_EQ(::chmod(data_.c_str(), 0777), 0);
    ASSERT_TRUE(append_event(data_, Event{}));
    EXPECT_EQ(stat_of(data_ / "events.jsonl").st_mode & 07777, 0600u);
    EXPECT_EQ(stat_of(data_).st_mode & 07777, 0700u);
}

}  // namespace
}  // namespace ks
