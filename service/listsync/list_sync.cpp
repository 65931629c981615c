#include "listsync/list_sync.h"

#include "listsync/feed_address.h"
#include "listsync/release_fetch.h"
#include "listsync/release_store.h"
#include "platform/files.h"
#include "store/data_dir.h"
#include "store/list_version.h"

namespace ks::listsync {
namespace {

/// What a pass found on the feed and on disk.
enum class Pass {
    /// The feed's release is on disk, intact, and in force: nothing to do.
    in_force,
    /// The feed's release is on disk and intact, but the lists in force did not load from it.
    load,
    /// A release was downloaded, written and put into force.
    installed,
};

/// Fetches the manifest and, unless the release on disk is the feed's and intact, downloads,
/// checks and installs it. A release on disk whose files no longer match the manifest's digests
/// is fetched again, all or nothing as a new one; `repair` then holds the damage found.
Result<Pass> fetch_and_write(SharedState& state, const HttpsClient& client,
                             std::optional<std::string>& repair) {
    const std::string base = feed_base(state.lists_url());
    KS_TRY_ASSIGN(auto manifest, fetch_manifest(client, base));

    // Past this point everything compares with, or writes into, the lists folder.
    const auto data = state.data_dir();
    if (!data) return fail(kNoDataFolder);
    const auto lists_dir = ks::lists_dir(*data);

    // Byte for byte: a manifest version with surrounding spaces never equals the trimmed file.
    if (auto on_disk = read_list_version(lists_dir); on_disk && *on_disk == manifest.version) {
        auto damage = installed_damage(lists_dir, manifest);
        if (!damage) return state.list_version() == on_disk ? Pass::in_force : Pass::load;
        // Shown until the repair succeeds, or replaced by what made it fail.
        repair = "listas: " + damage->message();
        state.set_last_error(repair);
    }

    KS_TRY(platform::create_private_dirs(lists_dir));

    KS_TRY_ASSIGN(auto files, download_release(client, base, manifest));
    KS_TRY(state.install_lists(files, manifest.version));
    return Pass::installed;
}

}  // namespace

void sync_lists(SharedState& state, const HttpsClient& list_client) {
    std::optional<std::string> repair;
    auto done = fetch_and_write(state, list_client, repair);
    if (!done) {
        state.set_last_error("listas: " + done.error().message());
        return;
    }
    if (*done == Pass::in_force) return;
    if (*done == Pass::load) state.reload_lists();
    if (repair) state.clear_last_error_if(*repair);
}

}  // namespace ks::listsync
