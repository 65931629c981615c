#include "listsync/list_sync.h"

#include "lists/engine.h"
#include "lists/load.h"
#include "listsync/feed_address.h"
#include "listsync/release_fetch.h"
#include "listsync/release_store.h"
#include "platform/files.h"
#include "store/list_version.h"

namespace ks::listsync {
namespace {

/// Fetches, checks and writes a new release. Returns false when the release on disk is
/// already the feed's (nothing done).
Result<bool> fetch_and_write(JobHandles& handles, const std::filesystem::path& lists_dir) {
    const std::string base = feed_base(handles.lists_url());
    auto manifest = fetch_manifest(handles.list_client(), base);
    if (!manifest) return std::move(manifest).error();

    // Byte for byte: a manifest version with surrounding spaces never equals the trimmed file.
    if (auto on_disk = read_list_version(lists_dir); on_disk && *on_disk == manifest->version) {
        return false;
    }

    if (auto made = platform::create_private_dirs(lists_dir); !made) {
        return std::move(made).error();
    }

    auto files = download_release(handles.list_client(), base, *manifest);
    if (!files) return std::move(files).error();
    if (auto written = write_release(lists_dir, *files, manifest->version); !written) {
        return std::move(written).error();
    }
    return true;
}

}  // namespace

void sync_lists(JobHandles& handles) {
    const auto lists_dir = handles.data_dir() / "listas";
    auto done = fetch_and_write(handles, lists_dir);
    if (!done) {
        handles.set_last_error("listas: " + done.error().message());
        return;
    }
    if (!*done) return;

    // Read back from disk, exactly as a restart would, so memory and disk cannot disagree.
    Lists lists = load_lists(lists_dir);
    std::optional<std::string> version = lists.version;
    const std::uint64_t entries = lists.sets[static_cast<std::size_t>(Category::explicito)].size();
    Engine engine = engine_new(std::move(lists), handles.policy_copy().allowlist);
    handles.replace_engine(std::move(engine));
    handles.set_list_version(version);
    handles.set_list_status(std::move(version), entries);
}

}  // namespace ks::listsync
