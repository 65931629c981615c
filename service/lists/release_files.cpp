#include "lists/release_files.h"

#include "lists/load.h"
#include "platform/files.h"
#include "store/list_version.h"

namespace ks {

Result<void> write_release(const std::filesystem::path& lists_dir,
                           const std::vector<ListFile>& files, const std::string& version) {
    for (const auto& file : files) {
        const std::string name = list_file_name(category_name(file.category));
        const auto temporary = lists_dir / (name + ".tmp");
        KS_TRY(platform::write_private_file(temporary, file.bytes));
        KS_TRY(platform::rename_replacing(temporary, lists_dir / name));
    }
    // Last and directly: until it is written the folder still names the old release, so an
    // interrupted sync is fetched again in full.
    return write_list_version(lists_dir, version);
}

}  // namespace ks
