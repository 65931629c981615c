/*
 * Checks each category's installed list file in the lists folder against the SHA-256 the manifest
 * gives for that category, and stops at the first file that cannot be read or whose hash differs.
 */
#include "listsync/release_store.h"

#include "lists/load.h"
#include "platform/files.h"

namespace ks::listsync {

std::optional<Error> installed_damage(const std::filesystem::path& lists_dir,
                                      const Manifest& manifest) {
    for (std::size_t i = 0; i < kCategoryCount; ++i) {
        const auto category = static_cast<Category>(i);
        // A manifest that lacks a category's entry ends the check with file_ref's own error, not
        // with a damage message.
        KS_TRY_ASSIGN(auto ref, file_ref(manifest, category));
        const std::string name(category_name(category));
        auto bytes = platform::read_file(lists_dir / list_file_name(name));
        if (!bytes || sha256_hex(*bytes) != ref->sha256) {
            return Error("la lista " + name + " instalada está dañada");
        }
    }
    return std::nullopt;
}

}  // namespace ks::listsync
