// The opener: web, mail and phone URLs handed to the user's default handler, and files shown
// selected in their folder by the file manager. The page names what to open; the facility
// checks it against its scope before the system sees it.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "bridge/command_table.h"
#include "common/result.h"
#include "facilities/runtime.h"

namespace ksd {

/// What the opener needs from the system (the platform layer in the program, recorders in
/// tests).
struct OpenerBackend {
    std::function<ks::Result<void>(const std::string& url)> open_with_default_handler;
    /// May block for seconds: always called on a worker.
    std::function<ks::Result<void>(const std::filesystem::path& item,
                                   const std::filesystem::path& folder)>
        reveal_in_folder;
};

class Opener {
  public:
    Opener(UiDispatcher& ui, WorkerPool& workers, OpenerBackend backend);

    /// Opens `url` with its default handler when the opener's scope allows it.
    ks::Result<void> open_url(std::string_view url);

    /// True for a navigation target that is never loaded in the window (mail and phone URLs):
    /// the window stays where it is and the URL goes to open_navigation.
    static bool leaves_window(std::string_view url);

    /// Hands such a target to its default handler; a failure is only logged, as the page made
    /// no call that could be answered.
    void open_navigation(std::string_view url);

    /// Shows the file at the absolute `path` selected in its folder; `done` runs on the
    /// user-interface thread.
    void reveal(std::string_view path, std::function<void(ks::Result<void>)> done);

  private:
    UiDispatcher& ui_;
    WorkerPool& workers_;
    OpenerBackend backend_;
};

void register_opener_commands(CommandTable& table, Opener& opener);

}  // namespace ksd
