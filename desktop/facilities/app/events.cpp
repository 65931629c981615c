/*
 * Tracks listener ids per event name; ids start at 1 and only grow, so they are never reused.
 */
#include "facilities/app/events.h"

namespace ksd {

std::uint64_t EventListeners::listen(const std::string& event) {
    const auto id = next_id_++;
    listeners_[event].insert(id);
    return id;
}

void EventListeners::unlisten(const std::string& event, std::uint64_t id) {
    const auto it = listeners_.find(event);
    if (it == listeners_.end()) return;
    it->second.erase(id);
    // An event whose set empties is erased, so has_listeners can answer from key presence alone.
    if (it->second.empty()) listeners_.erase(it);
}

bool EventListeners::has_listeners(const std::string& event) const { return listeners_.count(event) > 0; }

void EventListeners::clear() { listeners_.clear(); }

}  // namespace ksd
