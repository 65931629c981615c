// The unbounded Event channel and its writer: the DNS handler, the local API's block reports and
// the worker send Events without ever waiting; one writer thread appends them to events.jsonl in
// the order they were sent.
#pragma once

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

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

/// The event writer: a thread of its own that appends the received Events to events.jsonl of
/// `data_dir`, everything queued at once in one append (a failed append loses that batch only),
/// until the channel is closed and drained. The destructor closes the channel and joins it.
class EventWriter {
  public:
    EventWriter(std::filesystem::path data_dir, std::shared_ptr<EventChannel> channel);
    ~EventWriter();
    EventWriter(const EventWriter&) = delete;
    EventWriter& operator=(const EventWriter&) = delete;

  private:
    std::shared_ptr<EventChannel> channel_;
    std::thread thread_;
};

}  // namespace ks
