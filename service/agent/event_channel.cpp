#include "agent/event_channel.h"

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
    cv_.wait(lock, [&] { return closed_ || !queue_.empty(); });
    if (queue_.empty()) return std::nullopt;
    Event e = std::move(queue_.front());
    queue_.pop_front();
    return e;
}

void EventChannel::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    cv_.notify_all();
}

EventSender event_sender(std::shared_ptr<EventChannel> channel) {
    return [channel = std::move(channel)](Event e) { channel->send(std::move(e)); };
}

EventWriter::EventWriter(std::filesystem::path data_dir, std::shared_ptr<EventChannel> channel)
    : channel_(channel), thread_([data_dir = std::move(data_dir), channel] {
          while (auto event = channel->receive())
              (void)append_event(data_dir, *event);
      }) {}

EventWriter::~EventWriter() {
    channel_->close();
    thread_.join();
}

}  // namespace ks
