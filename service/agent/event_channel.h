// The unbounded Event channel and its writer: the DNS handler, the local API's block reports and
// the worker send Events without ever waiting; one writer thread appends them to events.jsonl in
// the order they were sent, or holds a bounded number in memory in a run without a data folder.
#pragma once

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "proxy/dns_state.h"
#include "records/event.h"

namespace ks {

class EventChannel {
  public:
    /// Queues an Event; never blocks. After close() the Event is dropped.
    void send(Event event);
    /// The next Event; none once the channel is closed and empty.
    std::optional<Event> receive();
    /// Every Event queued, in order, waiting for one if there is none; empty once the channel
    /// is closed and empty.
    std::deque<Event> receive_all();
    /// No more Events are taken; the ones queued are still handed out.
    void close();

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Event> queue_;
    bool closed_ = false;
};

/// A sending end for DnsState and the worker.
EventSender event_sender(std::shared_ptr<EventChannel> channel);

/// The Events of a run without a data folder, held in memory instead of events.jsonl: the newest
/// kHeldEvents of them, oldest first; older ones are dropped as newer ones come. Its own mutex
/// guards everything; nothing else is locked while it is held.
class HeldEvents {
  public:
    /// The most Events held: a long run's worth of reports at a few hundred bytes each (about
    /// 5 MB with the longest names), never a growth without end while a flood of blocks lasts.
    static constexpr std::size_t kHeldEvents = 10000;

    /// Adds Events in order, dropping the oldest held beyond the bound.
    void add(std::vector<Event>&& events);
    /// A copy of the Events held, oldest first.
    std::vector<Event> events() const;

  private:
    mutable std::mutex mutex_;
    std::deque<Event> events_;
};

/// The event writer: a thread of its own that appends the received Events to events.jsonl of
/// `data_dir`, everything queued at once in one append (a failed append loses that batch only),
/// until the channel is closed and drained. The destructor closes the channel and joins it.
///
/// Without a data folder (a run whose start could not have one) nothing is read or written: the
/// Events go to held() instead, within its bound.
class EventWriter {
  public:
    EventWriter(std::optional<std::filesystem::path> data_dir,
                std::shared_ptr<EventChannel> channel);
    ~EventWriter();
    EventWriter(const EventWriter&) = delete;
    EventWriter& operator=(const EventWriter&) = delete;

    /// The Events held in memory; stays empty while the writer has a data folder. Shared, so it
    /// can still be read once the writer has drained the channel and gone.
    std::shared_ptr<const HeldEvents> held() const { return held_; }

  private:
    std::shared_ptr<EventChannel> channel_;
    std::shared_ptr<HeldEvents> held_;
    std::thread thread_;
};

}  // namespace ks
