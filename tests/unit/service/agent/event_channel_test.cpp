// The event writer: everything sent reaches events.jsonl in batches, in order, and nothing is
// lost while the uploader rewrites the file meanwhile; without a data folder, a bounded number is
// held in memory instead.
#include "agent/event_channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "fakes/service/temp_dir.h"
#include "fakes/service/watched_folder.h"
#include "store/events_file.h"

namespace ks {
namespace {

TEST(EventWriter, BatchesLoseNothingWhileTheUploaderRewrites) {
    test::TempDir dir;
    constexpr int kThreads = 4, kEach = 5000;
    auto channel = std::make_shared<EventChannel>();
    std::vector<std::string> uploaded;
    std::atomic<bool> writer_done{false};
    std::thread uploader([&] {
        for (bool last = false; !last;) {
            last = writer_done.load();
            const auto events = read_events(dir.path());
            EXPECT_TRUE(remove_sent_events(dir.path(), events.size()).ok());
            for (const auto& e : events)
                uploaded.push_back(e.uid);
        }
    });
    {
        EventWriter writer(dir.path(), channel);
        const EventSender send = event_sender(channel);
        std::vector<std::thread> senders;
        for (int t = 0; t < kThreads; ++t)
            senders.emplace_back([&send, t] {
                for (int i = 0; i < kEach; ++i)
                    send(event_new("blocked", "explicito",
                                   std::to_string(t) + "-" + std::to_string(i) + ".test", 1));
            });
        for (auto& s : senders)
            s.join();
    }  // the writer drains the channel before it is gone
    writer_done = true;
    uploader.join();
    for (const auto& e : read_events(dir.path()))
        uploaded.push_back(e.uid);

    EXPECT_EQ(uploaded.size(), std::size_t{kThreads * kEach});
    EXPECT_EQ(std::set<std::string>(uploaded.begin(), uploaded.end()).size(),
              std::size_t{kThreads * kEach});
}

TEST(EventWriter, KeepsEachSendersOrder) {
    test::TempDir dir;
    auto channel = std::make_shared<EventChannel>();
    {
        EventWriter writer(dir.path(), channel);
        const EventSender send = event_sender(channel);
        for (int i = 0; i < 10000; ++i)
            send(event_new("blocked", "explicito", std::to_string(i) + ".test", 1));
    }
    const auto events = read_events(dir.path());
    ASSERT_EQ(events.size(), 10000u);
    for (int i = 0; i < 10000; ++i)
        ASSERT_EQ(*events[static_cast<std::size_t>(i)].domain, std::to_string(i) + ".test");
    // Sent after the writer is gone: dropped without a word.
    event_sender(channel)(event_new("blocked", {}, "late.test"));
    EXPECT_EQ(read_events(dir.path()).size(), 10000u);
}

// A run without a data folder: nothing is written anywhere, and the newest Events up to the
// bound are held in memory in the order sent, however many came.
TEST(EventWriter, WithoutADataFolderHoldsTheNewestEventsInMemory) {
    const test::WatchedFolder watched;
    constexpr std::size_t kBound = HeldEvents::kHeldEvents, kExtra = 100;
    auto channel = std::make_shared<EventChannel>();
    std::shared_ptr<const HeldEvents> held;
    {
        EventWriter writer(std::nullopt, channel);
        held = writer.held();
        const EventSender send = event_sender(channel);
        for (std::size_t i = 0; i < kBound + kExtra; ++i)
            send(event_new("blocked", "explicito", std::to_string(i) + ".test", 1));
    }  // drained into memory before it is gone
    const auto events = held->events();
    ASSERT_EQ(events.size(), kBound);
    for (std::size_t i = 0; i < kBound; ++i)
        ASSERT_EQ(*events[i].domain, std::to_string(i + kExtra) + ".test");
    EXPECT_EQ(watched.entries(), test::WatchedFolder::as_made());
}

}  // namespace
}  // namespace ks
