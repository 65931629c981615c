// events.jsonl: reading, appending, and the uploader's rewrite racing appends from threads and
// from another process.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <thread>

#include "fakes/service/temp_dir.h"
#include "store/events_file.h"

namespace ks {
namespace {

// The one event line that reads: a JSON object with uid, type, domain and occurredAt. Each case
// below builds its content from it.
const char* kGood =
    "{\"uid\":\"win-1\",\"type\":\"blocked\",\"domain\":\"a.test\",\"occurredAt\":\"t\"}";

// Each case counts what read_events keeps. Blank lines, white-space lines and "{}" are skipped. A
// line with text after its object, or with two objects, is dropped alone. A single invalid byte
// anywhere gives zero events for the whole file.
TEST(ReadEvents, SkipsWhatDoesNotRead) {
    const std::string good(kGood);
    const struct {
        const char* name;
        std::string content;
        std::size_t count;
    } cases[] = {
        {"blank, {} and one good", "\n   \n{}\n" + good + "\n", 1},
        {"crlf and no final line end", good + "\r\n" + good, 2},
        {"followed by more text", good + " x\n" + good + "\n", 1},
        {"one bad byte anywhere", good + "\n" + good + "\n\xFF\n", 0},
        {"two objects on a line", good + good + "\n", 0},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        dir.write("events.jsonl", c.content);
        EXPECT_EQ(read_events(dir.path()).size(), c.count) << c.name;
    }
    // A folder that does not exist reads as no events, not as a failure.
    test::TempDir empty;
    EXPECT_TRUE(read_events(empty / "nowhere").empty());
}

TEST(AppendEvent, CreatesFolderAndAppendsLines) {
    test::TempDir dir;
    // Neither "x" nor "KorinSelden" exists yet, so append_event has to create both folders before
    // the file.
    const auto data = dir / "x" / "KorinSelden";
    const Event a{"win-a", "blocked", "explicito", "a.test", 1, "t1"};
    const Event b{"win-b", "tamper_dns_changed", std::nullopt, std::nullopt, std::nullopt, "t2"};
    ASSERT_TRUE(append_event(data, a).ok());
    ASSERT_TRUE(append_event(data, b).ok());
    EXPECT_EQ(dir.read("x/KorinSelden/events.jsonl"),
              event_to_json(a) + "\n" + event_to_json(b) + "\n");
    EXPECT_EQ(read_events(data), (std::vector<Event>{a, b}));
    struct stat st {};
    ASSERT_EQ(::stat((data / "events.jsonl").c_str(), &st), 0);
    // The events file is left readable and writable by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(RemoveSentEvents, DropsTheFrontAndKeepsTheRest) {
    test::TempDir dir;
    // read_events skips the garbage line, so kGood plus the three appends give 4 events. Removing
    // 2 keeps before[2] and before[3] and also drops the garbage line.
    dir.write("events.jsonl", std::string("garbage\n") + kGood + "\n");
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(append_event(dir.path(), event_new("blocked", {}, "n.test")).ok());
    }
    const auto before = read_events(dir.path());
    ASSERT_EQ(before.size(), 4u);
    ASSERT_TRUE(remove_sent_events(dir.path(), 2).ok());
    EXPECT_EQ(read_events(dir.path()), (std::vector<Event>{before[2], before[3]}));
    EXPECT_EQ(dir.read("events.jsonl").find("garbage"), std::string::npos);
    // Removing the last two leaves the file in place with zero bytes.
    ASSERT_TRUE(remove_sent_events(dir.path(), 2).ok());
    EXPECT_TRUE(std::filesystem::exists(dir / "events.jsonl"));
    EXPECT_EQ(dir.read("events.jsonl"), "");  // empty, not deleted
    // With no events file, removing succeeds and creates nothing.
    test::TempDir none;
    EXPECT_TRUE(remove_sent_events(none.path(), 1).ok());
    EXPECT_FALSE(std::filesystem::exists(none / "events.jsonl"));
}

TEST(RemoveSentEvents, AFailedReReadLeavesTheFileAlone) {
    test::TempDir dir;
    // The invalid byte makes the re-read fail, so the rewrite is refused and the file stays byte
    // for byte.
    const std::string content = std::string(kGood) + "\n\xFF\n" + kGood + "\n";
    dir.write("events.jsonl", content);
    EXPECT_FALSE(remove_sent_events(dir.path(), 1).ok());
    EXPECT_EQ(dir.read("events.jsonl"), content);
}

// Plays the uploader until `done` says the appenders have finished: read, "send", rewrite.
// Returns the uids it removed from the file.
std::vector<std::string> upload_until(const std::filesystem::path& data,
                                      const std::function<bool()>& done) {
    std::vector<std::string> sent;
    // `last` is sampled before the read. This gives one more round after the appenders finish,
    // which picks up whatever they added during the previous round.
    for (bool last = false; !last;) {
        last = done();
        const auto events = read_events(data);
        // Only the count just read is removed. Events appended after that read sit behind them in
        // the file and must remain.
        EXPECT_TRUE(remove_sent_events(data, events.size()).ok());
        for (const auto& e : events)
            sent.push_back(e.uid);
    }
    return sent;
}

// Every appended uid is either uploaded or still in the file, and none is both.
void expect_nothing_lost(const std::filesystem::path& data, const std::vector<std::string>& sent,
                         std::size_t appended) {
    std::multiset<std::string> all(sent.begin(), sent.end());
    for (const auto& e : read_events(data))
        all.insert(e.uid);
    // With 600 appends, the multiset holds 600 uids only if none was lost. The set's size then
    // proves none was counted twice.
    EXPECT_EQ(all.size(), appended);
    EXPECT_EQ(std::set<std::string>(all.begin(), all.end()).size(), appended);
}

TEST(RemoveSentEvents, AppendsFromThreadsDuringRewritesSurvive) {
    test::TempDir dir;
    // 4 threads of 150 appends each give 600 events, uploaded on the main thread while they write.
    constexpr int kThreads = 4, kEach = 150;
    std::atomic<int> finished{0};
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([&] {
            for (int i = 0; i < kEach; ++i) {
                EXPECT_TRUE(append_event(dir.path(), event_new("blocked", {}, "t.test")).ok());
            }
            ++finished;
        });
    }
    const auto sent = upload_until(dir.path(), [&] { return finished.load() == kThreads; });
    for (auto& w : writers)
        w.join();
    expect_nothing_lost(dir.path(), sent, kThreads * kEach);
}

TEST(RemoveSentEvents, AppendsFromAnotherProcessDuringRewritesSurvive) {
    test::TempDir dir;
    constexpr int kEach = 400;
    // The child shares no memory with the uploader, so this covers appends and rewrites
    // coordinated between processes.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        for (int i = 0; i < kEach; ++i) {
            // The child reports a failed append through its exit status, since its gtest
            // expectations do not reach the parent.
            if (!append_event(dir.path(), event_new("tamper_uninstall_attempt")).ok()) _exit(1);
        }
        _exit(0);
    }
    int status = 0;
    bool exited = false;
    const auto sent = upload_until(dir.path(), [&] {
        // WNOHANG polls without blocking. Once the child is reaped, `exited` stays true and
        // waitpid is not called again.
        exited = exited || ::waitpid(child, &status, WNOHANG) == child;
        return exited;
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    expect_nothing_lost(dir.path(), sent, kEach);
}

}  // namespace
}  // namespace ks
