// A data folder that another user made first, or filled with links, is taken back at start
// without following anything planted in it, without losing what the service keeps there, and
// without touching what it does not keep.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fakes/service/temp_dir.h"
#include "platform/files.h"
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
    if (fs::is_symlink(p)) return;
    ASSERT_EQ(::chmod(p.c_str(), mode), 0) << p;
}

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.insert(entry.path().filename().string());
    return names;
}

// The immutable flag of a folder, set for the life of this object where the file system has it.
class Immutable {
  public:
    explicit Immutable(const fs::path& dir) : fd_(::open(dir.c_str(), O_RDONLY | O_DIRECTORY)) {
        int flags = 0;
        if (fd_ < 0 || ::ioctl(fd_, FS_IOC_GETFLAGS, &flags) != 0) return;
        flags |= FS_IMMUTABLE_FL;
        set_ = ::ioctl(fd_, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ~Immutable() {
        int flags = 0;
        if (set_ && ::ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0) {
            flags &= ~FS_IMMUTABLE_FL;
            ::ioctl(fd_, FS_IOC_SETFLAGS, &flags);
        }
        if (fd_ >= 0) ::close(fd_);
    }
    Immutable(const Immutable&) = delete;
    Immutable& operator=(const Immutable&) = delete;
    bool set() const { return set_; }

  private:
    int fd_;
    bool set_ = false;
};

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

    // The take-back, which must not fail as a whole here; its outcome.
    platform::TakeBackOutcome take_back() {
        auto taken = secure_data_dir(data_);
        EXPECT_TRUE(taken) << taken.error().full();
        return taken ? *taken : platform::TakeBackOutcome{};
    }

    void expect_private(const std::string& name, mode_t mode) {
        const struct stat st = stat_of(data_ / name);
        EXPECT_EQ(st.st_uid, 0u) << name;
        EXPECT_EQ(st.st_mode & 07777, mode) << name;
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

    EXPECT_FALSE(take_back().first_failure);

    for (const char* name : {"", "listas"})
        expect_private(name, 0700);
    for (const char* name :
         {"config.json", "state.json", "listas/version.txt", "listas/ads.txt.gz", "state.tmp"})
        expect_private(name, 0600);
    for (const char* name : {"events.jsonl", "listas/otra", "events.lock"})
        EXPECT_FALSE(fs::exists(fs::symlink_status(data_ / name))) << name;
    EXPECT_EQ(top_.read("KorinSelden/config.json"), config);
    EXPECT_EQ(top_.read("KorinSelden/listas/version.txt"), "v7");
    // The second name became a private copy: same content, a file of its own.
    EXPECT_EQ(top_.read("KorinSelden/state.tmp"), "no tocar\n");
    EXPECT_EQ(stat_of(data_ / "state.tmp").st_nlink, 1u);

    // Nothing outside moved: the linked file keeps its content, owner, mode and single name.
    const struct stat secret = stat_of(outside_ / "secret.txt");
    EXPECT_EQ(top_.read("outside/secret.txt"), "no tocar\n");
    EXPECT_EQ(secret.st_mode & 07777, 0644u);
    EXPECT_EQ(secret.st_nlink, 1u);

    // The service's next event goes into a file of its own.
    ASSERT_TRUE(append_event(data_, Event{}));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(data_ / "events.jsonl")));
    EXPECT_EQ(top_.read("outside/secret.txt"), "no tocar\n");
}

TEST_F(SecureDataDir, HardLinkedKeptFilesKeepTheirContentAndBecomeTheirOwn) {
    // Every kind of kept place: the link, the unsent events, a list inside "listas".
    const std::string config = "{\"apiUrl\":\"https://api.example\",\"deviceToken\":\"ksd_x\"}\n";
    const std::string events = "{\"uid\":\"win-1\"}\n{\"uid\":\"win-2\"}\n";
    const std::string list(200 * 1024, 'x');  // more than one read's worth
    const std::vector<std::pair<std::string, std::string>> linked = {
        {"config.json", config}, {"events.jsonl", events}, {"listas/explicito.txt.gz", list}};
    fs::create_directories(data_ / "listas");
    for (const auto& [name, content] : linked) {
        const std::string outside_name = "outside/" + fs::path(name).filename().string();
        top_.write(outside_name, content);
        give_away(top_.path() / outside_name, 0644);
        fs::create_hard_link(top_.path() / outside_name, data_ / name);
    }
    give_away(data_, 0777);

    EXPECT_FALSE(take_back().first_failure);

    for (const auto& [name, content] : linked) {
        const fs::path outside_file = outside_ / fs::path(name).filename();
        EXPECT_EQ(top_.read("KorinSelden/" + name), content) << name;
        expect_private(name, 0600);
        EXPECT_EQ(stat_of(data_ / name).st_nlink, 1u) << name;
        EXPECT_NE(stat_of(data_ / name).st_ino, stat_of(outside_file).st_ino) << name;
        // The outside file is as it was, with its one name back.
        const struct stat st = stat_of(outside_file);
        EXPECT_EQ(top_.read("outside/" + outside_file.filename().string()), content) << name;
        EXPECT_EQ(st.st_nlink, 1u) << name;
        EXPECT_EQ(st.st_mode & 07777, 0644u) << name;
        EXPECT_EQ(st.st_uid, kOtherUser) << name;
    }
    // No copy is left behind under another name.
    EXPECT_EQ(names_in(data_), (std::set<std::string>{"config.json", "events.jsonl", "listas"}));
    EXPECT_EQ(names_in(data_ / "listas"), std::set<std::string>{"explicito.txt.gz"});
}

TEST_F(SecureDataDir, EntriesTheServiceDoesNotKeepAreLeftAsTheyAre) {
    fs::create_directories(data_ / "ajena");
    top_.write("KorinSelden/notas.txt", "mías\n");
    top_.write("KorinSelden/ajena/dentro.txt", "mías\n");
    fs::create_symlink(outside_ / "secret.txt", data_ / "enlace");
    fs::create_symlink(outside_ / "secret.txt", data_ / "ajena" / "enlace");
    fs::create_hard_link(outside_ / "secret.txt", data_ / "segundo-nombre");
    for (const char* name : {"notas.txt", "ajena/dentro.txt", "enlace"})
        give_away(data_ / name, 0666);
    give_away(data_ / "ajena", 0777);
    give_away(data_, 0777);
    std::map<std::string, struct stat> before;
    for (const char* name :
         {"notas.txt", "ajena", "ajena/dentro.txt", "ajena/enlace", "enlace", "segundo-nombre"})
        before[name] = stat_of(data_ / name);

    EXPECT_FALSE(take_back().first_failure);

    expect_private("", 0700);
    for (const auto& [name, was] : before) {
        const struct stat now = stat_of(data_ / name);
        EXPECT_EQ(now.st_ino, was.st_ino) << name;
        EXPECT_EQ(now.st_mode, was.st_mode) << name;
        EXPECT_EQ(now.st_uid, was.st_uid) << name;
        EXPECT_EQ(now.st_nlink, was.st_nlink) << name;
    }
    EXPECT_EQ(top_.read("KorinSelden/notas.txt"), "mías\n");
}

TEST_F(SecureDataDir, AKeptNameOfTheWrongKindIsLeftAloneAndReported) {
    struct Case {
        const char* what;
        const char* folder;  // made where a file goes, or none
        const char* file;    // made where a folder goes, or none
        std::string error;
    };
    const Case cases[] = {
        {"a folder where config.json goes", "config.json", nullptr,
         "no se pudo asegurar la carpeta de datos: config.json: es una carpeta, no un archivo"},
        {"a file where listas goes", nullptr, "listas",
         "no se pudo asegurar la carpeta de datos: listas: no es una carpeta"},
    };
    for (const auto& c : cases) {
        fs::remove_all(data_);
        fs::create_directories(data_);
        fs::path wrong;
        if (c.folder) {
            wrong = data_ / c.folder;
            fs::create_directories(wrong);
            top_.write(std::string("KorinSelden/") + c.folder + "/dentro.txt", "ajeno");
        } else {
            wrong = data_ / c.file;
            top_.write(std::string("KorinSelden/") + c.file, "ajeno");
        }
        give_away(wrong, 0777);
        top_.write("KorinSelden/state.json", "{}");
        give_away(data_ / "state.json", 0666);
        const struct stat was = stat_of(wrong);

        const auto outcome = take_back();
        ASSERT_TRUE(outcome.first_failure) << c.what;
        EXPECT_EQ(outcome.first_failure->full(), c.error) << c.what;
        // Left exactly as it was, and the rest still taken.
        const struct stat now = stat_of(wrong);
        EXPECT_EQ(now.st_ino, was.st_ino) << c.what;
        EXPECT_EQ(now.st_mode, was.st_mode) << c.what;
        EXPECT_EQ(now.st_uid, was.st_uid) << c.what;
        expect_private("state.json", 0600);
        expect_private("", 0700);
    }
}

TEST_F(SecureDataDir, AnEntryThatCannotBeTakenIsNamedWhileTheRestIsSecured) {
    // "listas", already the service's, made immutable with a link inside: the link cannot be
    // removed. What comes before it is taken all the same.
    fs::create_directories(data_ / "listas");
    ASSERT_EQ(::chmod((data_ / "listas").c_str(), 0700), 0);
    fs::create_symlink(outside_ / "secret.txt", data_ / "listas" / "otra");
    top_.write("KorinSelden/config.json", "{}");
    fs::create_symlink(outside_ / "secret.txt", data_ / "events.jsonl");
    give_away(data_ / "config.json", 0666);
    give_away(data_, 0777);
    {
        const Immutable frozen(data_ / "listas");
        if (!frozen.set()) GTEST_SKIP() << "this file system has no immutable flag";
        const auto outcome = take_back();
        ASSERT_TRUE(outcome.first_failure);
        EXPECT_EQ(outcome.first_failure->full(),
                  "no se pudo asegurar la carpeta de datos: listas/otra: " +
                      platform::os_error(EPERM).message());
    }
    EXPECT_TRUE(fs::is_symlink(data_ / "listas" / "otra"));
    expect_private("", 0700);
    expect_private("config.json", 0600);
    EXPECT_FALSE(fs::exists(fs::symlink_status(data_ / "events.jsonl")));

    // The data folder itself immutable: config.json, a second name of a file elsewhere, cannot
    // get its private copy. It keeps its content, and the walk still takes what comes after.
    fs::remove_all(data_);
    fs::create_directories(data_ / "listas");
    ASSERT_EQ(::chmod(data_.c_str(), 0700), 0);
    fs::create_hard_link(outside_ / "secret.txt", data_ / "config.json");
    top_.write("KorinSelden/state.json", "{}");
    top_.write("KorinSelden/listas/version.txt", "v7");
    for (const char* name : {"state.json", "listas", "listas/version.txt"})
        give_away(data_ / name, 0666);
    {
        const Immutable frozen(data_);
        ASSERT_TRUE(frozen.set());
        const auto outcome = take_back();
        ASSERT_TRUE(outcome.first_failure);
        EXPECT_EQ(outcome.first_failure->full(),
                  "no se pudo asegurar la carpeta de datos: config.json: " +
                      platform::os_error(EPERM).message());
    }
    EXPECT_EQ(top_.read("KorinSelden/config.json"), "no tocar\n");
    expect_private("state.json", 0600);
    expect_private("listas", 0700);
    expect_private("listas/version.txt", 0600);
    const struct stat secret = stat_of(outside_ / "secret.txt");
    EXPECT_EQ(top_.read("outside/secret.txt"), "no tocar\n");
    EXPECT_EQ(secret.st_mode & 07777, 0644u);
}

TEST_F(SecureDataDir, TheFolderItselfALinkIsReplacedByAPrivateFolder) {
    fs::create_directory_symlink(outside_, data_);
    const mode_t outside_mode = stat_of(outside_).st_mode & 07777;
    EXPECT_FALSE(take_back().first_failure);
    const struct stat st = stat_of(data_);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_TRUE(fs::is_empty(data_));
    EXPECT_EQ(stat_of(outside_).st_mode & 07777, outside_mode);
    EXPECT_EQ(top_.read("outside/secret.txt"), "no tocar\n");
}

TEST_F(SecureDataDir, MissingFolderIsMadePrivateAndAPrivateOneIsLeftAlone) {
    EXPECT_FALSE(take_back().first_failure);
    EXPECT_EQ(stat_of(data_).st_mode & 07777, 0700u);
    top_.write("KorinSelden/state.json", "{}");
    ASSERT_EQ(::chmod((data_ / "state.json").c_str(), 0600), 0);
    EXPECT_FALSE(take_back().first_failure);
    EXPECT_EQ(top_.read("KorinSelden/state.json"), "{}");
}

TEST_F(SecureDataDir, AFolderThatCannotBeMadeFailsAsAWhole) {
    top_.write("file", "x");
    const auto taken = secure_data_dir(top_.path() / "file" / "KorinSelden");
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().full(), platform::os_error(ENOTDIR).message());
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
