#include "lists/load.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <string>

#include "lists/domain.h"
#include "lists/gunzip.h"
#include "platform/files.h"
#include "store/list_version.h"

namespace ks {

DomainSet parse_list_text(std::string_view text) {
    // One hash per line at most: reserving that avoids regrowing a large vector.
    const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    std::vector<std::uint64_t> hashes;
    hashes.reserve(lines);
    std::size_t pos = 0;
    while (pos <= text.size()) {
        const void* nl = std::memchr(text.data() + pos, '\n', text.size() - pos);
        const std::size_t end =
            nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - text.data()) : text.size();
        std::string_view line = text.substr(pos, end - pos);
        if (nl && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (auto name = normalized_view(line)) hashes.push_back(domain_hash_folded(*name));
        if (!nl) break;
        pos = end + 1;
    }
    return DomainSet::from_hashes(std::move(hashes));
}

DomainSet load_list_file(const std::filesystem::path& lists_dir, std::string_view name) {
    const auto path = lists_dir / platform::path_from_utf8(std::string(name) + ".txt.gz");
    auto bytes = platform::read_file(path);
    if (!bytes) return {};
    auto text =
        gunzip_list(std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
    if (!text) return {};
    std::string().swap(*bytes);  // free the compressed copy before building the set
    return parse_list_text(*text);
}

Lists load_lists(const std::filesystem::path& lists_dir) {
    Lists lists;
    for (std::size_t i = 0; i < kCategoryCount; ++i) {
        lists.sets[i] = load_list_file(lists_dir, kCategoryNames[i]);
    }
    if (!lists.sets[static_cast<std::size_t>(Category::explicito)].empty()) {
        lists.version = read_list_version(lists_dir);
    }
    return lists;
}

}  // namespace ks
