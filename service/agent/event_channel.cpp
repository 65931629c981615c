/*
 * Carries Events from any number of senders to one writer thread. A sender appends to the queue
 * under the mutex and wakes the waiter; the writer takes the whole queue at once, splits it into
 * chunks, and appends each to events.jsonl or adds it to HeldEvents. After close(), Events already
 * queued are still drained, and the loop ends only when the channel is both closed and empty.
 */
#include "agent/event_channel.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include "store/events_file.h"

namespace ks {

void EventChannel::send(Event event) {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    queue_.push_back(std::move(event));
    cv_.notify_one();
}

std::optional<Event> EventChannel::receive() {
    std::unique_lock lock(mutex_);
    // The predicate also covers spurious wakeups.
    cv_.wait(lock, [&] { return closed_ || !queue_.empty(); });
    // The queue can be empty here only when the channel is closed.
    if (queue_.empty()) return std::nullopt;
    Event e = std::move(queue_.front());
    queue_.pop_front();
    return e;
}

std::deque<Event> EventChannel::receive_all() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return closed_ || !queue_.empty(); });
    std::deque<Event> all;
    // The swap takes the whole queue and leaves it empty, so senders keep appending while this
    // batch is written outside the lock.
    all.swap(queue_);
    return all;
}

void EventChannel::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    cv_.notify_all();
}

// The lambda owns a share of the channel, which lives as long as any sender.
EventSender event_sender(std::shared_ptr<EventChannel> channel) {
    return [channel = std::move(channel)](Event e) { channel->send(std::move(e)); };
}

void HeldEvents::add(std::vector<Event>&& events) {
    std::lock_guard lock(mutex_);
    for (Event& e : events) {
        // At the bound the oldest goes first: holding 10000 and adding 3 drops the 3 oldest.
        if (events_.size() == kHeldEvents) events_.pop_front();
        events_.push_back(std::move(e));
    }
}

std::vector<Event> HeldEvents::events() const {
    std::lock_guard lock(mutex_);
    return {events_.begin(), events_.end()};
}

EventWriter::EventWriter(std::optional<std::filesystem::path> data_dir,
                         std::shared_ptr<EventChannel> channel)
    : channel_(channel),
      held_(std::make_shared<HeldEvents>()),
      thread_([data_dir = std::move(data_dir), channel, held = held_] {
          // A flood of blocks is written in a few large appends rather than line by line, so
          // the queue never grows faster than it drains.
          constexpr std::size_t kBatch = 4096;
          std::vector<Event> batch;
          while (true) {
              auto all = channel->receive_all();
              if (all.empty()) break;
              while (!all.empty()) {
                  // 10000 queued Events are written as chunks of 4096, 4096 and 1808.
                  const auto n = std::min(all.size(), kBatch);
                  batch.assign(std::make_move_iterator(all.begin()),
                               std::make_move_iterator(all.begin() + static_cast<long>(n)));
                  all.erase(all.begin(), all.begin() + static_cast<long>(n));
                  if (data_dir)
                      (void)append_events(*data_dir, batch);
                  else
                      held->add(std::move(batch));
                  batch.clear();
              }
          }
      }) {}

EventWriter::~EventWriter() {
    // Closing first wakes the thread's wait; without it, join would never return.
    channel_->close();
    thread_.join();
}

}  // namespace ks
