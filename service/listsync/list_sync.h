// Keeps the block lists equal to the release the list feed publishes, and puts a new release
// into force in the running filter without a restart.
#pragma once

#include "net/https_client.h"
#include "shared/shared_state.h"

namespace ks::listsync {

/// One sync pass, run by the worker (never twice at once). It stops early when version.txt
/// already names the manifest's release, its six files still match the manifest's digests and
/// the lists in force were loaded from it; intact files not in force are only loaded again.
/// Otherwise (a new release, or damaged files of the same one, which lastError names until the
/// repair succeeds) it downloads and checks all six files before
/// it writes any, writes them and version.txt, reloads the lists from disk, builds the new
/// Engine outside the lock and swaps it in, and publishes the version and entry count. Any
/// failure sets lastError to "listas: " and the error's outermost text; the lists in force stay.
/// A run without a data folder ends the pass once the manifest is read, with kNoDataFolder:
/// nothing under the folder's name is read or written and no list is downloaded.
void sync_lists(SharedState& state, const HttpsClient& list_client);

}  // namespace ks::listsync
