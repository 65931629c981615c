#include "lists/load.h"

#include <cstring>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "common/utf8.h"

#include "lists/domain.h"
#include "lists/gunzip.h"
#include "platform/files.h"
#include "store/list_version.h"

namespace ks {

namespace {

// Turns list text, fed in arbitrary chunks, into name hashes as it arrives, so a large list is
// never held whole. Only complete lines are examined; a line split across chunks waits in
// `pending_`. A line end is ASCII and never inside a UTF-8 sequence, so checking each run of
// complete lines checks the whole text.
class ListParser {
  public:
    void feed(std::string_view chunk) {
        if (bad_) return;
        const auto first = chunk.find('\n');
        if (first == std::string_view::npos) {
            pending_.append(chunk);
            return;
        }
        pending_.append(chunk.substr(0, first));
        take_lines(pending_);
        pending_.clear();
        const auto last = chunk.rfind('\n');
        if (last > first) take_lines(chunk.substr(first + 1, last - first - 1));
        pending_.assign(chunk.substr(last + 1));
    }

    // The last line (without a line end); false when the text was not UTF-8.
    bool finish() {
        if (!bad_ && !pending_.empty()) {
            if (!is_valid_utf8(pending_)) {
                bad_ = true;
            } else if (auto name = normalized_view(pending_)) {
                hashes_.push_back(domain_hash_folded(*name));
            }
        }
        return !bad_;
    }

    std::vector<std::uint64_t> take() { return std::move(hashes_); }

  private:
    // `block` holds whole lines separated by "\n", its own final line end already cut off.
    void take_lines(std::string_view block) {
        if (!is_valid_utf8(block)) {
            bad_ = true;
            return;
        }
        std::size_t pos = 0;
        for (;;) {
            const void* nl = std::memchr(block.data() + pos, '\n', block.size() - pos);
            const std::size_t end =
                nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - block.data())
                   : block.size();
            std::string_view line = block.substr(pos, end - pos);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            if (auto name = normalized_view(line)) hashes_.push_back(domain_hash_folded(*name));
            if (!nl) return;
            pos = end + 1;
        }
    }

    std::string pending_;
    std::vector<std::uint64_t> hashes_;
    bool bad_ = false;
};

}  // namespace

DomainSet parse_list_text(std::string_view text) {
    ListParser parser;
    parser.feed(text);
    if (!parser.finish()) return {};
    return DomainSet::from_hashes(parser.take());
}

DomainSet load_list_file(const std::filesystem::path& lists_dir, std::string_view name) {
    const auto path = lists_dir / platform::path_from_utf8(list_file_name(name));
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    // Read, decompress and parse in one pass through a 32 KiB read buffer: the text of a large
    // list is never held whole. Any failure drops the whole list.
    GzipReader gz;
    ListParser parser;
    std::vector<char> buffer(32 * 1024);
    const auto sink = [&](std::string_view chunk) { parser.feed(chunk); };
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const auto got = static_cast<std::size_t>(in.gcount());
        if (got == 0) break;
        const std::span bytes(reinterpret_cast<const std::uint8_t*>(buffer.data()), got);
        if (!gz.feed(bytes, sink)) return {};
    }
    if (in.bad() || !gz.finish() || !parser.finish()) return {};
    return DomainSet::from_hashes(parser.take());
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
