// Shell event listeners registered by the page: which events have listeners, by id.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace ksd {

class EventListeners {
  public:
    /// Registers a listener for `event`; answers its id.
    std::uint64_t listen(const std::string& event);
    void unlisten(const std::string& event, std::uint64_t id);
    bool has_listeners(const std::string& event) const;
    /// Drops every listener (the page was reloaded or left).
    void clear();

  private:
    std::map<std::string, std::set<std::uint64_t>> listeners_;
    std::uint64_t next_id_ = 1;
};

}  // namespace ksd
