/*
 * Reads, appends to and rewrites events.jsonl. Every write first takes lock_events, the in-process
 * mutex and then the file lock; reads take no lock. EventLines walks a text line by line, for both
 * the reader and the rewrite.
 */
#include "store/events_file.h"

#include <mutex>
#include <string>

#include "common/json_reader.h"
#include "common/utf8.h"
#include "platform/files.h"
#include "store/data_dir.h"

namespace ks {
namespace {

// Serialises the threads of this process; the file lock then serialises processes.
std::mutex events_mutex;

// Members are destroyed in reverse order, so the file lock is released before the mutex.
struct EventsLock {
    std::unique_lock<std::mutex> in_process;
    platform::FileLock across_processes;
};

Result<EventsLock> lock_events(const std::filesystem::path& data) {
    std::unique_lock guard(events_mutex);
    // If the file lock fails, the guard goes out of scope and frees the mutex. Every caller takes
    // the mutex first, so the order never varies.
    KS_TRY_ASSIGN(auto file_lock, platform::lock_file(data / kEventsLockFile));
    return EventsLock{std::move(guard), std::move(file_lock)};
}

}  // namespace

std::optional<Event> EventLines::next() {
    while (!done_) {
        std::string_view line;
        const auto nl = rest_.find('\n');
        if (nl == std::string_view::npos) {
            line = rest_;
            rest_ = {};
            done_ = true;
        } else {
            line = rest_.substr(0, nl);
            rest_.remove_prefix(nl + 1);
            // Only a line ended by "\n" has a trailing "\r" removed.
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        }
        // A line that does not read as one whole Event is skipped, and the loop moves on to the
        // next line.
        auto event = json::read_whole(line, deserialize_event);
        if (event) return std::move(*event);
    }
    return std::nullopt;
}

std::vector<Event> read_events(const std::filesystem::path& data) {
    std::vector<Event> events;
    auto text = platform::read_file(data / kEventsFile);
    // Invalid UTF-8 anywhere drops every event, not just the bad lines.
    if (!text || !is_valid_utf8(*text)) return events;
    EventLines lines(*text);
    while (auto e = lines.next())
        events.push_back(std::move(*e));
    return events;
}

Result<void> append_event(const std::filesystem::path& data, const Event& event) {
    // The folder must exist before locking, since the lock file lives inside it.
    KS_TRY(ensure_data_dir(data));
    KS_TRY_ASSIGN(auto lock, lock_events(data));
    return platform::append_private_file(data / kEventsFile, event_to_json(event) + "\n");
}

Result<void> append_events(const std::filesystem::path& data, std::span<const Event> events) {
    if (events.empty()) return {};
    KS_TRY(ensure_data_dir(data));
    // Serialised before the lock is taken, so the lock covers only the single append.
    std::string lines;
    for (const auto& e : events) {
        lines += event_to_json(e);
        lines += '\n';
    }
    KS_TRY_ASSIGN(auto lock, lock_events(data));
    return platform::append_private_file(data / kEventsFile, lines);
}

Result<void> remove_sent_events(const std::filesystem::path& data, std::size_t sent) {
    KS_TRY_ASSIGN(auto lock, lock_events(data));
    auto text = platform::read_file(data / kEventsFile);
    if (!text) {
        // A missing file means nothing to remove, and counts as success.
        if (text.error().cause() == ErrorCause::not_found) return {};
        return std::move(text).error().context("no se pudo releer events.jsonl");
    }
    if (!is_valid_utf8(*text)) return fail("events.jsonl no es UTF-8 válido");

    std::string rest;
    EventLines lines(*text);
    // `sent` counts events that parsed, not raw lines, and lines that did not parse are dropped
    // from the rewrite. With A, garbage, B, C and sent 2, A and B are skipped and only C remains.
    std::size_t skipped = 0;
    while (auto e = lines.next()) {
        if (skipped < sent) {
            ++skipped;
            continue;
        }
        rest += event_to_json(*e);
        rest += '\n';
    }
    // Still under the lock, so an append waits for the rewrite to finish.
    return replace_file(data / kEventsFile, data / kEventsTemp, rest);
}

}  // namespace ks
