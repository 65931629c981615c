// The Linux backend with real files and sockets: owner-only modes of the atomic writes, the
// cookie jar and the single-instance endpoint.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "facilities/http/cookie_store.h"
#include "facilities/single_instance/single_instance.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace ksd {
namespace {

// mkdtemp fills in the XXXXXX in place and creates the folder. The whole tree is removed when the
// TempDir is destroyed.
struct TempDir {
    std::filesystem::path path;
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "ksd-test-XXXXXX").string();
        path = ::mkdtemp(tmpl.data());
    }
    ~TempDir() { std::filesystem::remove_all(path); }
};

// Only permission bits are kept. `st` is zero-filled, so a failed stat gives 0.
unsigned mode_of(const std::filesystem::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

// The Linux endpoint is a socket in the runtime folder that only its user can open.
TEST(SingleInstance, EndpointIsOwnerOnly) {
    const auto runtime = platform::user_runtime_dir();
    ASSERT_TRUE(runtime.ok());
    // The process id in the name keeps runs at the same time apart.
    const std::string id = "ks-test-mode-" + std::to_string(::getpid());
    {
        SingleInstance first(id);
        // acquire's value is true when this instance holds the name.
        ASSERT_TRUE(first.acquire().value());
        ASSERT_TRUE(first.listen([](Handover) {}).ok());
        // The & 077 mask checks that group and other get no access to the socket.
        EXPECT_EQ(mode_of(runtime.value() / (id + ".sock")) & 077, 0u);
    }
    // Removes the lock file left for this test's id in the runtime folder.
    std::filesystem::remove(runtime.value() / (id + ".lock"));
}

TEST(Files, AtomicWriteIsOwnerOnlyAndReplaces) {
    TempDir dir;
    const auto file = dir.path / "sub" / "f";
    // Creates the missing "sub" folder with mode 0700.
    ASSERT_TRUE(platform::ensure_private_dir(file.parent_path()).ok());
    EXPECT_EQ(mode_of(file.parent_path()), 0700u);
    ASSERT_TRUE(
        platform::write_file_atomic(file, std::string_view("uno"), platform::FileAccess::owner_only)
            .ok());
    // A second write replaces the first; the file keeps mode 0600 and holds only "dos".
    ASSERT_TRUE(
        platform::write_file_atomic(file, std::string_view("dos"), platform::FileAccess::owner_only)
            .ok());
    EXPECT_EQ(mode_of(file), 0600u);
    std::ifstream in(file);
    std::string text;
    in >> text;
    EXPECT_EQ(text, "dos");
    // The folder holds only the file, so no temporary file is left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file.parent_path()), {}), 1);
}

TEST(CookieStore, CreatesPrivateJarAndFailsWhereItCannot) {
    TempDir dir;
    const auto jar = dir.path / "com.korinsw.selden" / ".cookies";
    // Opening creates the missing app folder with mode 0700 and the jar with mode 0600.
    ASSERT_TRUE(CookieStore::open(jar).ok());
    EXPECT_EQ(mode_of(jar), 0600u);
    EXPECT_EQ(mode_of(jar.parent_path()), 0700u);
    // A regular file where a folder is needed makes open fail instead of creating the jar.
    std::ofstream(dir.path / "file") << "x";
    EXPECT_FALSE(CookieStore::open(dir.path / "file" / "app" / ".cookies").ok());
}

}  // namespace
}  // namespace ksd
