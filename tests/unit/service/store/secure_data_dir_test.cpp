// The data folder at a start: the service's own folder is used in place with only its kept names
// tidied; anything else at the name is set aside untouched, and only the kept files the service
// wrote itself are copied into a fresh private folder, without following anything planted there.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "fakes/service/temp_dir.h"
#include "platform/files.h"
#include "store/data_dir.h"
#include "store/events_file.h"

namespace ks {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// An unprivileged account known to every system (nobody).
constexpr uid_t kOtherUser = 65534;
constexpr gid_t kOtherGroup = 65534;
// The start's moment, and how a folder set aside is named then: the stamp and random letters.
const auto kNow = std::chrono::sys_days{std::chrono::year{2026} / 12 / 14} + 8h + 30min;
const std::regex kAsideName{R"(KorinSelden\.ajena-20261214-083000-[a-z]{8})"};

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

// The entries set aside in `parent`, by name.
std::vector<fs::path> set_aside_in(const fs::path& parent) {
    std::vector<fs::path> out;
    for (const auto& name : names_in(parent))
        if (name.find(".ajena-") != std::string::npos) out.push_back(parent / name);
    return out;
}

std::vector<std::string> texts_of(const std::vector<Error>& errors) {
    std::vector<std::string> out;
    for (const Error& e : errors)
        out.push_back(e.full());
    return out;
}

// Everything below a folder as it stands: each entry's inode, mode, owner, link count, modified
// time and, for files, content. Two snapshots are equal only if nothing below changed.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator();
         ++it) {
        const struct stat st = stat_of(it->path());
        std::string facts = std::to_string(st.st_ino) + " " + std::to_string(st.st_mode) + " " +
                            std::to_string(st.st_uid) + " " + std::to_string(st.st_nlink) + " " +
                            std::to_string(st.st_mtim.tv_sec) + "." +
                            std::to_string(st.st_mtim.tv_nsec);
        if (S_ISREG(st.st_mode)) {
            std::ifstream in(it->path(), std::ios::binary);
            facts += " " + std::string(std::istreambuf_iterator<char>(in),
                                       std::istreambuf_iterator<char>());
        }
        out[fs::relative(it->path(), dir).string()] = facts;
    }
    return out;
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
    ~Immutable() { release(); }
    Immutable(const Immutable&) = delete;
    Immutable& operator=(const Immutable&) = delete;
    bool set() const { return set_; }
    void release() {
        int flags = 0;
        if (set_ && ::ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0) {
            flags &= ~FS_IMMUTABLE_FL;
            ::ioctl(fd_, FS_IOC_SETFLAGS, &flags);
        }
        set_ = false;
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_;
    bool set_ = false;
};

class SecureDataDir : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "folders of another user need root";
        data_ = top_.path() / "KorinSelden";
        outside_ = top_.path() / "outside";
        fs::create_directories(outside_);
        top_.write("outside/secret.txt", "no tocar\n");
        ASSERT_EQ(::chmod((outside_ / "secret.txt").c_str(), 0644), 0);
    }

    DataFolderStart start() { return secure_data_dir(data_, kNow); }

    // The one entry set aside beside the data folder, named as a set-aside names it.
    fs::path only_aside() {
        const auto aside = set_aside_in(top_.path());
        EXPECT_EQ(aside.size(), 1u);
        if (aside.empty()) return top_.path() / "none";
        EXPECT_TRUE(std::regex_match(aside.front().filename().string(), kAsideName))
            << aside.front();
        return aside.front();
    }

    // The folder at the name is a fresh or kept private folder of root's.
    void expect_own_folder() {
        const struct stat st = stat_of(data_);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        EXPECT_TRUE(data_dir_is_own(data_));
    }

    test::TempDir top_;
    fs::path data_;
    fs::path outside_;
};

// A folder another user made first: set aside as it was, and nothing of it is carried, whoever
// owns what is in it; the start is a new PC's.
TEST_F(SecureDataDir, NothingOfAFolderAnotherUserMadeIsCarried) {
    top_.write("outside/lista.txt.gz", "de fuera");
    top_.write("KorinSelden/config.json",
               R"({"apiUrl":"https://api.ajena","deviceToken":"ksd_x"})");
    top_.write("KorinSelden/state.json", "{\"policy\":null}");
    top_.write("KorinSelden/events.jsonl", "{\"uid\":\"win-1\"}\n");
    top_.write("KorinSelden/detencion-esperada", "1");
    top_.write("KorinSelden/notas.txt", "mías\n");
    top_.write("KorinSelden/listas/explicito.txt.gz", "lista");
    top_.write("KorinSelden/listas/version.txt", "v7");
    // Root's, but not the service's: one anyone may write, one with a second name outside; a
    // link and a FIFO where the service would read.
    top_.write("KorinSelden/listas/evasion.txt.gz", "abierta");
    ASSERT_EQ(::chmod((data_ / "listas" / "evasion.txt.gz").c_str(), 0666), 0);
    fs::create_hard_link(outside_ / "lista.txt.gz", data_ / "listas" / "sugerente.txt.gz");
    fs::create_symlink(outside_ / "secret.txt", data_ / "listas" / "anuncios.txt.gz");
    ASSERT_EQ(::mkfifo((data_ / "listas" / "detonantes.txt.gz").c_str(), 0666), 0);
    // A marker dated in the future would announce the next stop.
    const struct timespec future[2] = {{4'000'000'000, 0}, {4'000'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (data_ / "detencion-esperada").c_str(), future, 0), 0);
    for (const char* name : {"", "listas"})
        give_away(data_ / name, 0777);
    for (const char* name : {"config.json", "state.json", "events.jsonl", "detencion-esperada",
                             "notas.txt", "listas/explicito.txt.gz", "listas/version.txt"})
        give_away(data_ / name, 0600);
    const ino_t theirs = stat_of(data_).st_ino;
    const auto before = snapshot(data_);
    const auto outside_before = snapshot(outside_);

    const DataFolderStart started = start();

    ASSERT_TRUE(started.ready);
    const fs::path aside = only_aside();
    const std::string left = "no se copió de la carpeta apartada: ";
    EXPECT_EQ(started.report,
              (std::vector<std::string>{
                  "la carpeta de datos no era del servicio: se apartó en " + aside.string(),
                  left + "config.json: no es del servicio", left + "state.json: no es del servicio",
                  left + "events.jsonl: no es del servicio",
                  left + "detencion-esperada: no es del servicio",
                  left + "listas/explicito.txt.gz: no es del servicio",
                  left + "listas/evasion.txt.gz: no es del servicio: otros pueden modificarlo",
                  left + "listas/sugerente.txt.gz: no es del servicio: tiene más de un nombre",
                  left + "listas/detonantes.txt.gz: no es un archivo",
                  left + "listas/anuncios.txt.gz: es un enlace",
                  left + "listas/version.txt: no es del servicio"}));
    EXPECT_EQ(started.last_error, "datos: " + left + "config.json: no es del servicio");

    // A fresh, empty folder of the service's: not linked, no lists, no events, no marker.
    expect_own_folder();
    EXPECT_NE(stat_of(data_).st_ino, theirs);
    EXPECT_EQ(names_in(data_), std::set<std::string>{});

    // The other user's folder sits beside it exactly as it was; nothing outside changed.
    EXPECT_EQ(stat_of(aside).st_ino, theirs);
    EXPECT_EQ(snapshot(aside), before);
    EXPECT_EQ(snapshot(outside_), outside_before);

    // The next start finds the service's own folder and keeps it.
    const ino_t mine = stat_of(data_).st_ino;
    const DataFolderStart again = start();
    EXPECT_TRUE(again.ready);
    EXPECT_TRUE(again.report.empty());
    EXPECT_EQ(stat_of(data_).st_ino, mine);
    EXPECT_EQ(set_aside_in(top_.path()), std::vector<fs::path>{aside});
}

// The service's own folder, widened by an administrator: no longer private, so set aside, but
// every file the service wrote in it is carried, contents and modified times kept.
TEST_F(SecureDataDir, AWidenedFolderOfTheServicesOwnIsSetAsideWithItsFilesCarried) {
    ASSERT_TRUE(start().ready);
    ASSERT_TRUE(replace_file(data_ / "config.json", data_ / "config.tmp", R"({"apiUrl":"x"})"));
    ASSERT_TRUE(replace_file(data_ / "state.json", data_ / "state.tmp", "{}"));
    ASSERT_TRUE(append_event(data_, Event{}));
    ASSERT_TRUE(platform::write_private_file(data_ / "detencion-esperada", "1"));
    ASSERT_TRUE(platform::create_private_dirs(data_ / "listas"));
    const std::string list(200 * 1024, 'x');  // more than one read's worth
    ASSERT_TRUE(platform::write_private_file(data_ / "listas" / "explicito.txt.gz", list));
    ASSERT_TRUE(platform::write_private_file(data_ / "listas" / "version.txt", "v7"));
    const struct timespec old_times[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (data_ / "detencion-esperada").c_str(), old_times, 0), 0);
    const auto written = snapshot(data_);
    ASSERT_EQ(::chmod(data_.c_str(), 0755), 0);
    ASSERT_EQ(::chmod((data_ / "listas").c_str(), 0755), 0);
    const auto before = snapshot(data_);

    const DataFolderStart started = start();

    ASSERT_TRUE(started.ready);
    const fs::path aside = only_aside();
    EXPECT_EQ(started.report,
              std::vector<std::string>{"la carpeta de datos no era del servicio: se apartó en " +
                                       aside.string()});
    EXPECT_FALSE(started.last_error);
    expect_own_folder();
    EXPECT_EQ(snapshot(aside), before);
    EXPECT_EQ(names_in(data_), (std::set<std::string>{"config.json", "state.json", "events.jsonl",
                                                      "detencion-esperada", "listas"}));
    for (const auto& [name, facts] : written) {
        if (name == "events.lock" || name == "listas") continue;
        const struct stat st = stat_of(data_ / name);
        EXPECT_EQ(top_.read("KorinSelden/" + name),
                  top_.read(aside.filename().string() + "/" + name))
            << name;
        EXPECT_EQ(std::tuple(st.st_uid, st.st_mode & 07777, st.st_nlink),
                  std::tuple(0u, 0600u, nlink_t{1}))
            << name;
        EXPECT_EQ(st.st_mtim.tv_sec, stat_of(aside / name).st_mtim.tv_sec) << name;
        EXPECT_EQ(st.st_mtim.tv_nsec, stat_of(aside / name).st_mtim.tv_nsec) << name;
    }
    EXPECT_EQ(top_.read("KorinSelden/listas/explicito.txt.gz"), list);
    EXPECT_EQ(stat_of(data_ / "listas").st_mode & 07777, 0700u);
}

// What stands at the name decides: only a private folder of the service's account is used in
// place; anything else is moved aside (a link is removed) and a fresh folder made.
TEST_F(SecureDataDir, OnlyAPrivateFolderOfTheServicesOwnIsUsedInPlace) {
    fs::create_directories(outside_ / "carpeta");
    ASSERT_EQ(::chmod((outside_ / "carpeta").c_str(), 0700), 0);
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
        bool kept;   // the same entry is the data folder afterwards
        bool moved;  // set aside beside it
    };
    const auto folder = [](uid_t owner, mode_t mode) {
        return [owner, mode](const fs::path& p) {
            fs::create_directory(p);
            ASSERT_EQ(::chown(p.c_str(), owner, owner), 0);
            ASSERT_EQ(::chmod(p.c_str(), mode), 0);
        };
    };
    const Case cases[] = {
        {"nothing", [](const fs::path&) {}, false, false},
        {"root's private folder", folder(0, 0700), true, false},
        {"root's folder open to its group", folder(0, 0750), false, true},
        {"root's folder open to others", folder(0, 0701), false, true},
        {"root's sticky folder open to all", folder(0, 01777), false, true},
        {"another user's private folder", folder(kOtherUser, 0700), false, true},
        {"a link to root's private folder",
         [&](const fs::path& p) { fs::create_directory_symlink(outside_ / "carpeta", p); }, false,
         false},
        {"a plain file", [&](const fs::path&) { top_.write("KorinSelden", "un archivo"); }, false,
         true},
        {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, false, true},
    };
    const auto outside_before = snapshot(outside_);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(data_);
        for (const auto& aside : set_aside_in(top_.path()))
            fs::remove_all(aside);
        c.make(data_);
        const bool existed = fs::exists(fs::symlink_status(data_));
        const ino_t was = existed ? stat_of(data_).st_ino : 0;
        EXPECT_EQ(data_dir_is_own(data_), c.kept);

        const DataFolderStart started = start();

        ASSERT_TRUE(started.ready);
        expect_own_folder();
        // A removed link's inode may be reused by the fresh folder: only a kept one is compared.
        if (c.kept) {
            EXPECT_EQ(stat_of(data_).st_ino, was);
        } else if (c.moved) {
            EXPECT_NE(stat_of(data_).st_ino, was);
        }
        EXPECT_EQ(set_aside_in(top_.path()).size(), c.moved ? 1u : 0u);
        if (c.moved) {
            const fs::path aside = only_aside();
            EXPECT_EQ(stat_of(aside).st_ino, was);
            if (fs::is_regular_file(fs::symlink_status(aside))) {
                EXPECT_EQ(top_.read(aside.filename().string()), "un archivo");
            }
        }
        EXPECT_EQ(started.report.empty(), !c.moved);
        EXPECT_FALSE(started.last_error);
    }
    EXPECT_EQ(snapshot(outside_), outside_before);
}

TEST_F(SecureDataDir, TheServicesOwnFolderHasOnlyItsKeptNamesTidied) {
    ASSERT_TRUE(start().ready);
    const ino_t mine = stat_of(data_).st_ino;
    fs::create_directories(data_ / "listas");
    // Planted (by someone with root's rights): links and a FIFO at kept names, a folder where a
    // file is kept; and entries the service does not keep.
    fs::create_symlink(outside_ / "secret.txt", data_ / "events.jsonl");
    fs::create_symlink(outside_, data_ / "listas" / "explicito.txt.gz");
    ASSERT_EQ(::mkfifo((data_ / "events.lock").c_str(), 0600), 0);
    top_.write("KorinSelden/state.json/dentro.txt", "ajeno");
    top_.write("KorinSelden/notas.txt", "mías\n");
    fs::create_symlink(outside_ / "secret.txt", data_ / "enlace");
    const auto outside_before = snapshot(outside_);

    const DataFolderStart started = start();

    ASSERT_TRUE(started.ready);
    EXPECT_EQ(started.report, std::vector<std::string>{
                                  "carpeta de datos: state.json: es una carpeta, no un archivo"});
    EXPECT_EQ(started.last_error,
              "datos: carpeta de datos: state.json: es una carpeta, no un archivo");
    EXPECT_EQ(stat_of(data_).st_ino, mine);
    for (const char* gone : {"events.jsonl", "events.lock", "listas/explicito.txt.gz"})
        EXPECT_FALSE(fs::exists(fs::symlink_status(data_ / gone))) << gone;
    EXPECT_EQ(top_.read("KorinSelden/state.json/dentro.txt"), "ajeno");
    EXPECT_EQ(top_.read("KorinSelden/notas.txt"), "mías\n");
    EXPECT_TRUE(fs::is_symlink(data_ / "enlace"));
    EXPECT_EQ(snapshot(outside_), outside_before);

    // The events now go to a file of the service's own.
    ASSERT_TRUE(append_event(data_, Event{}));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(data_ / "events.jsonl")));
    EXPECT_EQ(snapshot(outside_), outside_before);

    // A file where the lists' folder goes holds data: it is left and reported.
    fs::remove_all(data_ / "listas");
    top_.write("KorinSelden/listas", "ajeno");
    EXPECT_EQ(start().report, (std::vector<std::string>{
                                  "carpeta de datos: state.json: es una carpeta, no un archivo",
                                  "carpeta de datos: listas: no es una carpeta"}));
    EXPECT_EQ(top_.read("KorinSelden/listas"), "ajeno");
}

// The copy out of a folder set aside takes a kept file only when the service wrote it itself:
// a regular file of root's, with one name, that nobody else may write, within the size bound.
// Links are never followed; what is not carried is named with its reason, and the folder set
// aside is unchanged.
TEST_F(SecureDataDir, TheCopyCarriesOnlyFilesTheServiceWroteItself) {
    struct Case {
        std::string_view name;
        std::function<void(const fs::path&)> make;
        const char* left;  // the reason it stays, or null when it is carried (or missing)
    };
    const auto file = [](uid_t owner, mode_t mode, std::string content = "dato") {
        return [=](const fs::path& p) {
            std::ofstream(p) << content;
            ASSERT_EQ(::chown(p.c_str(), owner, owner), 0);
            ASSERT_EQ(::chmod(p.c_str(), mode), 0);
        };
    };
    const Case cases[] = {
        {"privado", file(0, 0600), nullptr},
        {"legible", file(0, 0644), nullptr},
        {"solo-lectura", file(0, 0400, std::string(1000, 'g')), nullptr},
        {"de-su-grupo", file(0, 0640), nullptr},
        {"ajeno", file(kOtherUser, 0600), "no es del servicio"},
        {"ajeno-abierto", file(kOtherUser, 0666), "no es del servicio"},
        {"grupo-escribe", file(0, 0620), "no es del servicio: otros pueden modificarlo"},
        {"todos-escriben", file(0, 0602), "no es del servicio: otros pueden modificarlo"},
        {"dos-nombres",
         [&](const fs::path& p) {
             file(0, 0600)(outside_ / "segundo");
             fs::create_hard_link(outside_ / "segundo", p);
         },
         "no es del servicio: tiene más de un nombre"},
        {"grande", file(0, 0600, std::string(1001, 'd')), "es demasiado grande"},
        {"enlace", [&](const fs::path& p) { fs::create_symlink(outside_ / "secret.txt", p); },
         "es un enlace"},
        {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
         "no es un archivo"},
        {"carpeta", [](const fs::path& p) { fs::create_directory(p); }, "no es un archivo"},
        {"falta", [](const fs::path&) {}, nullptr},
    };
    fs::create_directories(data_);
    for (const auto& c : cases)
        c.make(data_ / c.name);
    // A device, where this system lets root make one, is never opened.
    const bool device = ::mknod((data_ / "h").c_str(), S_IFCHR | 0600, ::makedev(1, 3)) == 0;
    std::vector<std::string_view> names;
    for (const auto& c : cases)
        names.push_back(c.name);
    if (device) names.push_back("h");
    constexpr std::array<std::string_view, 1> kInner = {"x"};
    const std::array<platform::KeptFolder, 2> folders = {
        platform::KeptFolder{"sub", platform::KeptNames{kInner, {}}},
        platform::KeptFolder{"otra", platform::KeptNames{kInner, {}}}};
    const platform::DataFolderLayout layout{platform::KeptNames{names, {}}, folders, 1000};

    fs::create_directory_symlink(outside_, data_ / "sub");
    top_.write("KorinSelden/otra", "un archivo");
    give_away(data_, 0777);
    const auto before = snapshot(data_);
    const auto outside_before = snapshot(outside_);

    const auto taken = platform::take_data_folder(data_, layout, "20261214-083000");

    ASSERT_TRUE(taken) << taken.error().full();
    std::vector<std::string> expected;
    std::set<std::string> carried;
    for (const auto& c : cases) {
        if (c.left != nullptr)
            expected.push_back(std::string(c.name) + ": " + c.left);
        else if (fs::exists(fs::symlink_status(only_aside() / c.name)))
            carried.insert(std::string(c.name));
    }
    if (device) expected.push_back("h: no es un archivo");
    expected.push_back("sub: es un enlace");
    expected.push_back("otra: no es una carpeta");
    EXPECT_EQ(texts_of(taken->left), expected);
    EXPECT_EQ(names_in(data_), carried);
    for (const auto& name : carried) {
        EXPECT_EQ(top_.read("KorinSelden/" + name),
                  top_.read(only_aside().filename().string() + "/" + name))
            << name;
        EXPECT_EQ(stat_of(data_ / name).st_mode & 07777, 0600u) << name;
    }
    EXPECT_EQ(snapshot(only_aside()), before);
    EXPECT_EQ(snapshot(outside_), outside_before);
}

// No private folder can be had at the name: the start says what stood in the way, changes
// nothing there, and the next start takes the name once the obstacle is gone.
TEST_F(SecureDataDir, WhatCannotBeMovedGivesAStartWithoutTheFolder) {
    fs::create_directories(outside_ / "listas");
    top_.write("outside/listas/explicito.txt.gz", "lista");
    fs::create_directories(data_);
    top_.write("KorinSelden/config.json", "{}");
    fs::create_directory_symlink(outside_ / "listas", data_ / "listas");
    give_away(data_, 0777);
    const auto before = snapshot(data_);
    const auto outside_before = snapshot(outside_);
    {
        Immutable frozen(data_);
        if (!frozen.set()) GTEST_SKIP() << "this file system has no immutable flag";
        EXPECT_FALSE(data_dir_is_own(data_));

        const DataFolderStart started = start();

        EXPECT_FALSE(started.ready);
        const std::string error =
            "datos: no se pudo apartar la carpeta de datos: " + platform::os_error(EPERM).message();
        EXPECT_EQ(started.last_error, error);
        EXPECT_EQ(started.report, std::vector<std::string>{error});
        frozen.release();
    }
    EXPECT_EQ(snapshot(data_), before);
    EXPECT_EQ(snapshot(outside_), outside_before);
    EXPECT_EQ(set_aside_in(top_.path()), std::vector<fs::path>{});

    // The obstacle gone, the next start sets the folder aside; root's file is carried, its link
    // is not.
    const DataFolderStart next = start();
    EXPECT_TRUE(next.ready);
    expect_own_folder();
    EXPECT_EQ(snapshot(only_aside()), before);
    EXPECT_EQ(names_in(data_), std::set<std::string>{"config.json"});
    EXPECT_EQ(top_.read("KorinSelden/config.json"), "{}");
    EXPECT_EQ(snapshot(outside_), outside_before);

    // A link at the name that cannot be removed (its parent immutable) is not followed either.
    const fs::path parent = top_.path() / "fija";
    const fs::path linked = parent / "KorinSelden";
    fs::create_directories(parent);
    fs::create_directory_symlink(outside_, linked);
    Immutable frozen(parent);
    ASSERT_TRUE(frozen.set());
    const DataFolderStart blocked = secure_data_dir(linked, kNow);
    EXPECT_FALSE(blocked.ready);
    EXPECT_EQ(blocked.last_error,
              "datos: no se pudo quitar el enlace en el lugar de la carpeta de datos: " +
                  platform::os_error(EPERM).message());
    frozen.release();
    EXPECT_EQ(snapshot(outside_), outside_before);
}

// Whatever takes the name between the set-aside and the fresh folder is set aside too, a few
// times; then the start goes without a folder. Only the folder found first is carried from, and
// a folder of the service's own made meanwhile (by another of its runs) is used and receives it.
TEST_F(SecureDataDir, WhatTakesTheNameMeanwhileIsSetAsideTooAFewTimes) {
    constexpr std::array<std::string_view, 1> kKept = {"state.json"};
    const platform::DataFolderLayout layout{platform::KeptNames{kKept, {}}, {}, 1000};
    // A folder that is not private, holding a file of root's that nobody else may write.
    const auto widened_with = [](const fs::path& p, const std::string& content) {
        fs::create_directory(p);
        std::ofstream(p / "state.json") << content;
        ASSERT_EQ(::chmod(p.c_str(), 0755), 0);
    };
    struct Case {
        int newcomers;
        bool own_newcomer;  // the newcomer is a private folder of root's
        bool ready;
    };
    for (const Case c :
         {Case{1, false, true}, Case{3, false, true}, Case{4, false, false}, Case{1, true, true}}) {
        SCOPED_TRACE(std::to_string(c.newcomers) + (c.own_newcomer ? " own" : ""));
        fs::remove_all(data_);
        for (const auto& aside : set_aside_in(top_.path()))
            fs::remove_all(aside);
        widened_with(data_, "primero");
        int made = 0;
        const auto take_the_name = [&] {
            if (made == c.newcomers) return;
            ++made;
            if (c.own_newcomer) {
                ASSERT_EQ(::mkdir(data_.c_str(), 0700), 0);
            } else {
                widened_with(data_, "otro-" + std::to_string(made));
            }
        };

        const auto taken =
            platform::take_data_folder(data_, layout, "20261214-083000", take_the_name);

        const auto aside = set_aside_in(top_.path());
        const int set_aside = c.own_newcomer ? 1 : std::min(c.newcomers + 1, 4);
        ASSERT_EQ(aside.size(), static_cast<std::size_t>(set_aside));
        for (const auto& p : aside) {
            EXPECT_TRUE(std::regex_match(p.filename().string(), kAsideName)) << p;
            const std::string content = top_.read(p.filename().string() + "/state.json");
            EXPECT_TRUE(content == "primero" || content.starts_with("otro-")) << content;
        }
        if (!c.ready) {
            ASSERT_FALSE(taken);
            EXPECT_EQ(taken.error().full(), "no se pudo crear la carpeta de datos: " +
                                                platform::os_error(EEXIST).message());
            EXPECT_EQ(top_.read("KorinSelden/state.json"), "otro-4");
            EXPECT_FALSE(data_dir_is_own(data_));
            continue;
        }
        ASSERT_TRUE(taken) << taken.error().full();
        EXPECT_EQ(taken->moved_aside.size(), aside.size());
        EXPECT_EQ(std::set<fs::path>(taken->moved_aside.begin(), taken->moved_aside.end()),
                  std::set<fs::path>(aside.begin(), aside.end()));
        EXPECT_TRUE(taken->left.empty()) << texts_of(taken->left).front();
        expect_own_folder();
        EXPECT_EQ(top_.read("KorinSelden/state.json"), "primero");
        EXPECT_EQ(top_.read(taken->moved_aside.front().filename().string() + "/state.json"),
                  "primero");
    }
}

// `stop` and `uninstall` write only into the service's own folder, made fresh when nothing is
// at the name; whatever else stands there is left as it is, and the line says why.
TEST_F(SecureDataDir, TheCommandsWriteOnlyIntoTheServicesOwnFolder) {
    const auto folder = [](uid_t owner, mode_t mode) {
        return [owner, mode](const fs::path& p) {
            fs::create_directory(p);
            ASSERT_EQ(::chown(p.c_str(), owner, owner), 0);
            ASSERT_EQ(::chmod(p.c_str(), mode), 0);
        };
    };
    fs::create_directories(outside_ / "carpeta");
    ASSERT_EQ(::chmod((outside_ / "carpeta").c_str(), 0700), 0);
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
        bool own;
    };
    const Case cases[] = {
        {"nothing", [](const fs::path&) {}, true},
        {"the service's own", folder(0, 0700), true},
        {"root's, widened", folder(0, 0755), false},
        {"another user's", folder(kOtherUser, 0700), false},
        {"a link to a private folder",
         [&](const fs::path& p) { fs::create_directory_symlink(outside_ / "carpeta", p); }, false},
        {"a file", [&](const fs::path&) { top_.write("KorinSelden", "un archivo"); }, false},
    };
    const auto outside_before = snapshot(outside_);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(data_);
        c.make(data_);
        const auto top_before = snapshot(top_.path());

        const auto why = data_dir_for_command(data_);

        if (c.own) {
            EXPECT_EQ(why, std::nullopt);
            expect_own_folder();
        } else {
            EXPECT_EQ(why, "la carpeta de datos no es del servicio: no se escribió en ella");
            EXPECT_EQ(snapshot(top_.path()), top_before);
        }
    }
    EXPECT_EQ(snapshot(outside_), outside_before);

    top_.write("archivo", "x");
    EXPECT_EQ(data_dir_for_command(top_.path() / "archivo" / "KorinSelden"),
              "datos: no se pudo abrir la carpeta que contiene la carpeta de datos: " +
                  platform::os_error(ENOTDIR).message());
}

TEST_F(SecureDataDir, MissingParentsAreMadePrivateAndANamelessFolderIsNotUsed) {
    const fs::path deep = top_.path() / "a" / "b" / "KorinSelden";
    ASSERT_TRUE(secure_data_dir(deep, kNow).ready);
    for (const fs::path& p : {top_.path() / "a", top_.path() / "a" / "b", deep})
        EXPECT_EQ(stat_of(p).st_mode & 07777, 0700u) << p;

    struct Case {
        fs::path dir;
        std::string error;
    };
    top_.write("archivo", "x");
    const Case cases[] = {
        {"", "datos: la carpeta de datos no tiene nombre"},
        {top_.path() / "..", "datos: la carpeta de datos no tiene nombre"},
        {top_.path() / "a" / ".", "datos: la carpeta de datos no tiene nombre"},
        {top_.path() / "archivo" / "KorinSelden",
         "datos: no se pudo abrir la carpeta que contiene la carpeta de datos: " +
             platform::os_error(ENOTDIR).message()},
    };
    for (const auto& c : cases) {
        const DataFolderStart started = secure_data_dir(c.dir, kNow);
        EXPECT_FALSE(started.ready) << c.dir;
        EXPECT_EQ(started.last_error, c.error) << c.dir;
    }
    EXPECT_EQ(top_.read("archivo"), "x");
}

TEST_F(SecureDataDir, CreatePrivateDirsOpensTheFolderAsItself) {
    const mode_t outside_mode = stat_of(outside_).st_mode & 07777;
    fs::create_directory_symlink(outside_, top_.path() / "enlace");
    const auto linked = platform::create_private_dirs(top_.path() / "enlace");
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error().full(), "hay un enlace en el lugar de la carpeta");
    EXPECT_EQ(stat_of(outside_).st_mode & 07777, outside_mode);

    top_.write("archivo", "x");
    const auto file = platform::create_private_dirs(top_.path() / "archivo");
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().full(), platform::os_error(ENOTDIR).message());

    fs::create_directories(top_.path() / "abierta");
    ASSERT_EQ(::chmod((top_.path() / "abierta").c_str(), 0777), 0);
    ASSERT_TRUE(platform::create_private_dirs(top_.path() / "abierta" / ""));
    EXPECT_EQ(stat_of(top_.path() / "abierta").st_mode & 07777, 0700u);
}

TEST_F(SecureDataDir, WritersDoNotFollowAPlantedLinkAndNarrowWhatExists) {
    fs::create_directories(data_);
    fs::create_symlink(outside_ / "secret.txt", data_ / "events.jsonl");
    fs::create_symlink(outside_ / "secret.txt", data_ / "state.tmp");
    EXPECT_FALSE(append_event(data_, Event{}));
    EXPECT_FALSE(replace_file(data_ / "state.json", data_ / "state.tmp", "{}"));
    EXPECT_EQ(top_.read("outside/secret.txt"), "no tocar\n");

    // The events lock is opened as itself: a link there, even to a name that does not exist
    // yet, makes nothing where it points.
    fs::remove(data_ / "events.jsonl");
    fs::remove(data_ / "events.lock");
    fs::create_symlink(outside_ / "nuevo.lock", data_ / "events.lock");
    EXPECT_FALSE(append_event(data_, Event{}));
    EXPECT_FALSE(fs::exists(fs::symlink_status(outside_ / "nuevo.lock")));
    EXPECT_FALSE(fs::exists(data_ / "events.jsonl"));
    fs::remove(data_ / "events.lock");

    top_.write("KorinSelden/events.jsonl", "");
    ASSERT_EQ(::chmod((data_ / "events.jsonl").c_str(), 0666), 0);
    ASSERT_EQ(::chmod(data_.c_str(), 0777), 0);
    ASSERT_TRUE(append_event(data_, Event{}));
    EXPECT_EQ(stat_of(data_ / "events.jsonl").st_mode & 07777, 0600u);
    EXPECT_EQ(stat_of(data_).st_mode & 07777, 0700u);
}

}  // namespace
}  // namespace ks
