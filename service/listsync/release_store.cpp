#include "listsync/release_store.h"

#include "lists/load.h"
#include "platform/files.h"
#include "store/list_version.h"

namespace ks::listsync {

Result<void> write_release(const std::filesystem::path& lists_dir,
                           const std::vector<ListFile>& files, const std::string& version) {
    for (const auto& file : files) {
        const std::string name = list_file_name(category_name(file.category));
        const auto temporary = lists_dir / (name + ".tmp");
        if (auto written = platform::write_private_file(temporary, file.bytes); !written) {
            return written;
        }
        if (auto moved = platform::rename_replacing(temporary, lists_dir / name); !moved) {
            return moved;
        }
    }
    // Last and directly: until it is written the folder still names the old release, so an
    // interrupted sync is fetched again in full.
    return write_list_version(lists_dir, version);
}

std::optional<Error> installed_damage(const std::filesystem::path& lists_dir,
                                      const Manifest& manifest) {
    for (std::size_t i = 0; i < kCategoryCount; ++i) {
        const auto category = static_cast<Category>(i);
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
