// What the single instance needs from the system. The seam between the facility, the backends
// and the shell's glue:
//  - `InstanceEndpoint::acquire` decides whether this process is the first instance for an
//    application identifier (a lock that dies with its process: an flock beside a Unix socket
//    in the user's runtime folder on Linux; a named mutex on Windows);
//  - a later launch calls `hand_over_to_instance` (through the facility, which repeats the
//    looks) and then ends; it never opens the display;
//  - the first instance calls `listen` once, on the user-interface thread, before it runs its
//    event loop. Each record a later launch hands over then reaches the callback on that same
//    thread while the loop runs: GLib's default main context on Linux (the GTK loop), the
//    thread's message queue on Windows (a hidden message-only window). The shell's loop needs
//    no handle and no hook of its own for it.
//  - `run_ui_events_until` runs that loop where no shell runs one (tests).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.h"
#include "core/handover.h"

namespace ksd::platform {

using Deadline = std::chrono::steady_clock::time_point;

/// Called on the user-interface thread with each record handed over.
using RecordCallback = std::function<void(Handover)>;

/// The first instance's side: the instance lock and, once it is held, the hand-over endpoint.
/// Both are named from the application identifier and live as long as the object.
class InstanceEndpoint {
  public:
    explicit InstanceEndpoint(std::string_view identifier);
    ~InstanceEndpoint();
    InstanceEndpoint(const InstanceEndpoint&) = delete;
    InstanceEndpoint& operator=(const InstanceEndpoint&) = delete;

    /// True: this process holds the instance lock. False: another process holds it (on
    /// Windows also when the lock exists but this user may not open it).
    ks::Result<bool> acquire();

    /// After a successful acquire, on the user-interface thread: opens the endpoint, from
    /// which every record is given to `on_record` on this thread while its event loop runs.
    /// Records from another user are refused (Linux checks the peer; on Windows the window is
    /// reachable only from the user's own desktop).
    ks::Result<void> listen(RecordCallback on_record);

    struct State;  ///< the backend's handles

  private:
    std::string identifier_;
    std::unique_ptr<State> state_;
};

/// What became of one look for the first instance.
enum class HandOverOutcome {
    delivered,    ///< the first instance took the record
    no_endpoint,  ///< no endpoint answered within the look's time
    not_taken,    ///< the endpoint was there but did not take the record within `wait`
};

/// A later launch's single look for the endpoint of `identifier`, never blocking longer than
/// `look` for it, then `wait` for the record to be taken. On Windows it also lets the first
/// instance's process bring its window to the front.
HandOverOutcome hand_over_to_instance(std::string_view identifier, const Handover& record,
                                      std::chrono::milliseconds look,
                                      std::chrono::milliseconds wait);

/// Runs this thread's event loop (the one `listen` delivers through) until `done()` answers
/// true or `deadline` passes; answers `done()`. For callers where no shell runs the loop.
bool run_ui_events_until(const std::function<bool()>& done, Deadline deadline);

}  // namespace ksd::platform
