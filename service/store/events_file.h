// events.jsonl: one compact Event per line, appended by the event writer and by other processes
// (the uninstall command), and rewritten by the uploader with what is still unsent.
//
// Appends and the rewrite share one lock (a process-wide mutex plus an OS lock on events.lock,
// which other processes honour), so an event appended while the uploader rewrites the file is
// never lost, and each line goes out in a single write.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "records/event.h"

namespace ks {

/// The Events of a text, line by line: lines split at "\n" (a "\r" before it dropped, a last
/// line without "\n" counted); a line that does not read as one whole Event is skipped.
class EventLines {
  public:
    explicit EventLines(std::string_view text) : rest_(text) {}

    /// The next line that reads as an Event, or absent at the end.
    std::optional<Event> next();

  private:
    std::string_view rest_;
    bool done_ = false;
};

/// The Events of events.jsonl in file order; none when the file is missing, unreadable or not
/// UTF-8 anywhere. Never fails.
std::vector<Event> read_events(const std::filesystem::path& data);

/// Appends one Event as a line, creating the folder and the file (owner-only) when missing.
Result<void> append_event(const std::filesystem::path& data, const Event& event);

/// Appends Events as lines, in order, under one hold of the events lock and in as few writes as
/// possible (each line whole); same folder and file handling as append_event.
Result<void> append_events(const std::filesystem::path& data, std::span<const Event> events);

/// The uploader's rewrite after `sent` events were accepted: under the events lock, re-reads the
/// file, drops that many events from its front and writes the rest (events appended meanwhile
/// included) through events.tmp and a rename. When the re-read fails (unreadable, not UTF-8)
/// the file is left as it is and the error returned; a missing file stays missing.
Result<void> remove_sent_events(const std::filesystem::path& data, std::size_t sent);

}  // namespace ks
