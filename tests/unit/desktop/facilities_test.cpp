// Facilities with real files and sockets: single instance and hand-over, fetch header rules,
// atomic owner-only writes, the cookie jar, the deep-link record.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <thread>

#include "facilities/deep_link/deep_link.h"
#include "facilities/http/cookie_store.h"
#include "facilities/http/fetch.h"
#include "facilities/single_instance/single_instance.h"
#include "platform/files.h"

namespace ksd {
namespace {

struct TempDir {
    std::filesystem::path path;
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "ksd-test-XXXXXX").string();
        path = ::mkdtemp(tmpl.data());
    }
    ~TempDir() { std::filesystem::remove_all(path); }
};

unsigned mode_of(const std::filesystem::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

TEST(SingleInstance, FirstOwnsSecondHandsOver) {
    TempDir dir;
    SingleInstance first(dir.path, "com.korinsw.selden");
    ASSERT_TRUE(first.acquire().value());
    EXPECT_EQ(mode_of(dir.path / "com.korinsw.selden.sock") & 077, 0u);

    SingleInstance second(dir.path, "com.korinsw.selden");
    ASSERT_FALSE(second.acquire().value());
    const Handover record{"/home/ana", {"/opt/ks", "com.korinsw.selden:/oauth?code=1"}};
    // The first instance's loop would accept on its own thread; here a helper thread does.
    ks::Result<Handover> received = ks::fail("nada");
    std::thread acceptor([&] { received = first.accept_one(); });
    EXPECT_TRUE(second.hand_over(record).ok());
    acceptor.join();
    ASSERT_TRUE(received.ok()) << received.error().full();
    EXPECT_EQ(received.value().working_dir, "/home/ana");
    EXPECT_EQ(received.value().args, record.args);
}

TEST(SingleInstance, ReleasedLockAndStaleSocketDoNotBlock) {
    TempDir dir;
    {
        SingleInstance crashed(dir.path, "app");
        ASSERT_TRUE(crashed.acquire().value());
    }  // the socket file stays, as after a crash
    SingleInstance next(dir.path, "app");
    EXPECT_TRUE(next.acquire().value());
}

TEST(SingleInstance, NoEndpointGivesUpAfterItsAttempts) {
    TempDir dir;
    SingleInstance launch(dir.path, "app");
    const auto sent = launch.hand_over({"/", {"/opt/ks"}}, 3, 1, 100);
    ASSERT_FALSE(sent.ok());
}

// A first instance that never accepts (stopped, hung): its queue of pending connections fills
// up, and every later launch still gives up on its own instead of waiting for a free place.
TEST(SingleInstance, LaunchesAgainstAHungFirstInstanceAllEnd) {
    TempDir dir;
    SingleInstance hung(dir.path, "app");
    ASSERT_TRUE(hung.acquire().value());
    constexpr int launches = 12;
    auto ended = std::make_shared<std::atomic<int>>(0);
    for (int i = 0; i < launches; ++i) {
        // Detached: a launch that blocks for ever must fail the test, not hang it.
        std::thread([path = dir.path, ended] {
            SingleInstance launch(path, "app");
            (void)launch.hand_over({"/", {"/opt/ks", "app:/x"}}, 40, 25, 1000);
            ++*ended;
        }).detach();
    }
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (*ended < launches && std::chrono::steady_clock::now() < bound)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(*ended, launches);
}

TEST(FetchHeaders, UserAgentOriginAndNoOrigin) {
    const std::string page = "korin://localhost", ua = "korin-selden-http/0.7.0";
    const std::optional<std::string> none;
    struct Case {
        Headers given;
        std::optional<std::string> origin;  // none: the call asked for no Origin
        Headers sent;
    } cases[] = {
        {{}, page, {{"user-agent", ua}, {"Origin", page}}},
        {{{"User-Agent", "mine"}}, page, {{"User-Agent", "mine"}, {"Origin", page}}},
        {{{"origin", "https://x"}}, page, {{"origin", "https://x"}, {"user-agent", ua}}},
        {{{"Origin", ""}, {"Accept", "a"}}, page, {{"Accept", "a"}, {"user-agent", ua}}},
        {{{"Accept", "a"}}, none, {{"Accept", "a"}, {"user-agent", ua}}},
        {{{"ORIGIN", "https://x"}, {"Accept", "a"}}, none, {{"Accept", "a"}, {"user-agent", ua}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fetch_headers(c.given, c.origin, ua), c.sent);
}

TEST(Files, AtomicWriteIsOwnerOnlyAndReplaces) {
    TempDir dir;
    const auto file = dir.path / "sub" / "f";
    ASSERT_TRUE(platform::ensure_private_dir(file.parent_path()).ok());
    EXPECT_EQ(mode_of(file.parent_path()), 0700u);
    ASSERT_TRUE(
        platform::write_file_atomic(file, std::string_view("uno"), platform::FileAccess::owner_only)
            .ok());
    ASSERT_TRUE(
        platform::write_file_atomic(file, std::string_view("dos"), platform::FileAccess::owner_only)
            .ok());
    EXPECT_EQ(mode_of(file), 0600u);
    std::ifstream in(file);
    std::string text;
    in >> text;
    EXPECT_EQ(text, "dos");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file.parent_path()), {}), 1);
}

TEST(CookieStore, CreatesPrivateJarAndFailsWhereItCannot) {
    TempDir dir;
    const auto jar = dir.path / "com.korinsw.selden" / ".cookies";
    ASSERT_TRUE(CookieStore::open(jar).ok());
    EXPECT_EQ(mode_of(jar), 0600u);
    EXPECT_EQ(mode_of(jar.parent_path()), 0700u);
    std::ofstream(dir.path / "file") << "x";
    EXPECT_FALSE(CookieStore::open(dir.path / "file" / "app" / ".cookies").ok());
}

TEST(DeepLinkRecord, ReplacedNeverClearedByReading) {
    DeepLink link({"com.korinsw.selden"});
    EXPECT_FALSE(link.current());
    EXPECT_FALSE(link.apply_args({"/ks", "https://x/"}));
    const auto first = link.apply_args({"/ks", "com.korinsw.selden:/oauth?a=1"});
    ASSERT_TRUE(first);
    EXPECT_EQ(link.current(), first);
    EXPECT_EQ(link.current(), first);
    EXPECT_FALSE(link.apply_args({"/ks", "com.korinsw.selden:/a", "com.korinsw.selden:/b"}));
    EXPECT_EQ(link.current(), first);
    link.apply_args({"/ks", "com.korinsw.selden:/panico"});
    EXPECT_EQ(link.current(), std::vector<std::string>{"com.korinsw.selden:/panico"});
}

}  // namespace
}  // namespace ksd
