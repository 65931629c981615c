// The asset index and the request-to-asset rule, on a small table built the way the build
// tool builds the real one.
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/assets.h"

namespace ksd {
namespace {

// Builds an asset index as the build tool does. Each file body is Brotli-compressed,
// build_asset_seeds picks a slot for every path and returns the seeds, and each path and its blob
// is placed in that slot for find_asset to reach.
class Table {
  public:
    using Files = std::vector<std::pair<std::string, std::string>>;
    explicit Table(Files files) {
        for (auto& [path, data] : files) {
            paths_.push_back(path);
            // The buffer gets the encoder's worst-case size plus slack. size goes in as the
            // capacity and comes back as the compressed length, which then trims the buffer.
            std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(data.size()) + 16);
            std::size_t size = out.size();
            EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                                              reinterpret_cast<const std::uint8_t*>(data.data()), &size, out.data()));
            out.resize(size);
            blobs_.push_back(std::move(out));
        }
        std::vector<std::size_t> slot_of;
        // slot_of[i] is the slot chosen for the i-th input path, so slots_ is filled through that
        // mapping rather than in input order.
        seeds_ = build_asset_seeds(paths_, slot_of).value();
        slots_.resize(paths_.size());
        for (std::size_t i = 0; i < paths_.size(); ++i) slots_[slot_of[i]] = {paths_[i], blobs_[i]};
    }
    AssetIndex index() const { return {seeds_, slots_}; }

  private:
    std::vector<std::string> paths_;
    std::vector<std::vector<std::uint8_t>> blobs_;
    std::vector<std::uint32_t> seeds_;
    std::vector<AssetEntry> slots_;
};

std::string body_of(const AssetEntry* entry) {
    const auto bytes = brotli_decode(entry->brotli).value();
    return {bytes.begin(), bytes.end()};
}

// Two hundred generated scripts plus the entry page give a larger table. The misses show lookup is
// exact: one past the last number, the root, an empty path, a changed case and a trailing slash
// all return null.
TEST(AssetIndex, EveryPathFoundAndUnknownPathsMiss) {
    std::vector<std::pair<std::string, std::string>> files;
    for (int i = 0; i < 200; ++i) files.emplace_back("/assets/m" + std::to_string(i) + ".js", std::to_string(i));
    files.emplace_back("/index.html", "<html>");
    const Table table(files);
    for (const auto& [path, data] : files) {
        const auto* entry = find_asset(table.index(), path);
        ASSERT_NE(entry, nullptr) << path;
        EXPECT_EQ(body_of(entry), data);
    }
    for (const char* missing : {"/assets/m200.js", "/", "", "/INDEX.html", "/index.html/"})
        EXPECT_EQ(find_asset(table.index(), missing), nullptr) << missing;
}

TEST(AssetIndex, DuplicatePathsAreRefused) {
    std::vector<std::size_t> slots;
    EXPECT_FALSE(build_asset_seeds({"/a", "/a"}, slots).ok());
}

TEST(AssetRequest, NameTypeAndFallbacks) {
    const Table table(Table::Files{{"/index.html", "entry"},
                       {"/icon.svg", "svg"},
                       {"/assets/index-BzfrvH4A.js", "main"},
                       {"/about.html", "about"},
                       {"/guide/index.html", "guide"},
                       {"/ñandú.css", "utf8"}});
    const std::string origin = "korin://localhost";
    struct Case {
        const char* url;
        const char* name;
        const char* type;
        const char* body;
    } cases[] = {
        {"korin://localhost/", "index.html", "text/html", "entry"},
        {"korin://localhost", "index.html", "text/html", "entry"},
        {"korin://localhost/assets/index-BzfrvH4A.js?v=1#frag", "assets/index-BzfrvH4A.js", "text/javascript", "main"},
        {"korin://localhost/icon.svg", "icon.svg", "image/svg+xml", "svg"},
        {"korin://localhost/inicio", "inicio", "text/html", "entry"},
        {"korin://localhost/assets/", "assets", "text/html", "entry"},
        {"korin://localhost/about", "about", "text/html", "about"},
        {"korin://localhost/guide/", "guide", "text/html", "guide"},
        {"korin://localhost/%C3%B1and%C3%BA.css", "ñandú.css", "text/css", "utf8"},
        {"korin://localhost/missing.js", "missing.js", "text/javascript", "entry"},  // type from the request
        {"korin://localhost/a%ZZb", "a%ZZb", "text/html", "entry"},
        {"korin://localhost/%FF.js", "\xEF\xBF\xBD.js", "text/javascript", "entry"},
    };
    for (const auto& c : cases) {
        const auto name = requested_name(c.url, origin);
        EXPECT_EQ(name, c.name) << c.url;
        EXPECT_EQ(content_type_for(name), c.type) << c.url;
        const auto entry = resolve_asset(table.index(), name);
        ASSERT_TRUE(entry.ok()) << c.url;
        EXPECT_EQ(body_of(entry.value()), c.body) << c.url;
    }
}

// resolve_asset fails when not even the entry page /index.html exists to fall back to.
// brotli_decode rejects bytes that are not a Brotli stream.
TEST(AssetRequest, MissingEntryPageAndDamagedDataFail) {
    const Table table(Table::Files{{"/app.js", "x"}});
    EXPECT_FALSE(resolve_asset(table.index(), "nothing").ok());
    const std::uint8_t junk[] = {1, 2, 3, 4, 5};
    EXPECT_FALSE(brotli_decode(junk).ok());
}

}  // namespace
}  // namespace ksd
