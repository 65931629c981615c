// Loading list files from a real folder: good, damaged and missing files.
#include <gtest/gtest.h>

#include <span>

#include "fakes/service/gzip.h"
#include "fakes/service/temp_dir.h"
#include "lists/domain.h"
#include "lists/engine.h"
#include "lists/gunzip.h"
#include "lists/load.h"

namespace ks {
namespace {

// Views the string's bytes without copying; the span is valid only while the string lives.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(GunzipList, DamagedStreamsFailWithTheListError) {
    const std::string good = test::gzip("a.test\nb.test\n");
    ASSERT_TRUE(gunzip_list(bytes_of(good)).ok());
    EXPECT_EQ(*gunzip_list(bytes_of(good)), "a.test\nb.test\n");

    std::string bad_crc = good;
    // A gzip stream ends with an eight-byte trailer, CRC-32 first and the uncompressed length
    // last, so size-6 falls in the checksum and size-1 in the length.
    bad_crc[bad_crc.size() - 6] ^= 0x01;  // inside the CRC-32
    std::string bad_len = good;
    bad_len[bad_len.size() - 1] ^= 0x01;  // inside the length
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"plain text", "a.test\n"},
        {"truncated", good.substr(0, good.size() - 5)},
        {"checksum", bad_crc},
        {"length", bad_len},
        {"not UTF-8", test::gzip("a.test\n\xFF\n")},
        {"zlib not gzip", std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8)},
    };
    for (const auto& c : cases) {
        // A stream that decompresses is not enough: text that is not valid UTF-8 also fails, with
        // the same top message as a broken stream.
        auto r = gunzip_list(bytes_of(c.bytes));
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error().message(), "lista dañada (gzip)") << c.name;
        EXPECT_EQ(r.error().chain().size(), 2u) << c.name;  // the cause stays below
    }
}

TEST(GunzipList, DecompressedSizeIsCapped) {
    const std::string big(1 << 20, 'a');  // compresses to about a kilobyte
    const std::string z = test::gzip(big, 9);
    // The second argument caps the decompressed size inclusively: exactly the full size passes,
    // and one byte less fails.
    EXPECT_TRUE(gunzip_list(bytes_of(z), big.size()).ok());
    auto capped = gunzip_list(bytes_of(z), big.size() - 1);
    ASSERT_FALSE(capped.ok());
    EXPECT_EQ(capped.error().message(), "lista dañada (gzip)");
}

TEST(LoadLists, CheckedInListFromTheGzipTool) {
    const auto dir = std::filesystem::path(KS_TEST_DATA_DIR) / "lists";
    // Names are normalised before hashing, so the upper-case copy and the repeat of site.test
    // collapse into one entry.
    const DomainSet set = load_list_file(dir, "explicito");
    // sub.site.test, site.test (twice, once upper case), _dmarc.xn--bcher-kva.test
    EXPECT_EQ(set.size(), 3u);
    EXPECT_TRUE(set.contains(domain_hash("sub.site.test")));
    EXPECT_TRUE(set.contains(domain_hash("site.test")));
    EXPECT_TRUE(set.contains(domain_hash("_dmarc.xn--bcher-kva.test")));
    const Lists lists = load_lists(dir);
    EXPECT_EQ(lists.version, "release-7");
    EXPECT_TRUE(lists.sets[1].empty());  // evasion missing
}

// Each category stands alone: the repeated uno.test collapses to leave two entries; a file that is
// not gzip, a line that is not UTF-8 and a stream cut to 12 bytes each empty only their own set; a
// last line with no line end still counts; and version.txt loses its surrounding whitespace.
TEST(LoadLists, EachDamagedFileEmptiesOnlyItsCategory) {
    test::TempDir dir;
    dir.write("explicito.txt.gz", test::gzip("uno.test\ndos.test\nuno.test\n"));
    dir.write("evasion.txt.gz", "not gzip at all");
    dir.write("sugerente.txt.gz", test::gzip("x.test\n\xC3\x28\n"));  // invalid UTF-8
    dir.write("detonantes.txt.gz", test::gzip("tres.test"));          // no final line end
    dir.write("anuncios.txt.gz", test::gzip("ads.test\r\nmore.ads.test\r\n").substr(0, 12));
    dir.write("version.txt", " v1\r\n");
    const Lists lists = load_lists(dir.path());
    EXPECT_EQ(lists.sets[0].size(), 2u);
    EXPECT_TRUE(lists.sets[1].empty());
    EXPECT_TRUE(lists.sets[2].empty());
    EXPECT_EQ(lists.sets[3].size(), 1u);
    EXPECT_TRUE(lists.sets[4].empty());
    EXPECT_TRUE(lists.sets[5].empty());  // permitidos missing
    EXPECT_EQ(lists.version, "v1");
}

TEST(LoadLists, LargeListReadChunkByChunk) {
    // Big enough that lines, "\r\n" pairs and UTF-8 sequences straddle the decompression
    // chunks; a bad byte near the end still drops the whole list.
    std::string text;
    for (int i = 0; i < 60000; ++i)
        text += "  Name" + std::to_string(i) + ".Example.test.\r\n";
    // Only last.test joins the 60000 generated names, because the line with a non-ASCII letter and
    // the # line are both refused.
    text += "\xC3\xB1o.test\n# \xE2\x82\xAC\nlast.test";
    test::TempDir dir;
    dir.write("explicito.txt.gz", test::gzip(text));
    // One extra trailing byte makes the evasion text invalid UTF-8, so its whole list is dropped,
    // not just the last line.
    dir.write("evasion.txt.gz", test::gzip(text + "\n\xC3"));
    const DomainSet set = load_list_file(dir.path(), "explicito");
    EXPECT_EQ(set.size(), 60001u);
    // parse_list_text over the whole text gives the same count, so reading chunk by chunk matches
    // parsing the text in one piece.
    EXPECT_EQ(set.size(), parse_list_text(text).size());
    for (const char* name : {"name0.example.test", "name59999.example.test", "last.test"}) {
        EXPECT_TRUE(set.contains(domain_hash(name))) << name;
    }
    EXPECT_TRUE(load_list_file(dir.path(), "evasion").empty());
}

TEST(LoadLists, VersionNeedsANonEmptyExplicitoList) {
    test::TempDir dir;
    // A version is kept only when explicito yields at least one name; here its only lines are a
    // comment and localhost, and normalisation refuses both.
    dir.write("explicito.txt.gz", test::gzip("# only a comment\nlocalhost\n"));
    dir.write("version.txt", "v9");
    EXPECT_FALSE(load_lists(dir.path()).version);
    test::TempDir blank;
    blank.write("explicito.txt.gz", test::gzip("a.test\n"));
    // A version file holding only whitespace also gives no version, and so does a folder that does
    // not exist.
    blank.write("version.txt", " \t\r\n");
    EXPECT_FALSE(load_lists(blank.path()).version);
    EXPECT_FALSE(load_lists(blank / "missing").version);
}

TEST(ListContainsDomain, ParentsButNeverTheLastLabel) {
    // Lookup tries the name, then each parent left by dropping leading labels, and stops before
    // the last label; so suffixes match only at a dot boundary, and an entry never matches as a
    // prefix.
    const DomainSet set = parse_list_text("site.test\nbare.example\n");
    const struct {
        const char* name;
        bool found;
    } cases[] = {
        {"site.test", true}, {"sub.site.test", true},   {"a.b.sub.site.test", true},
        {"test", false},     {"othersite.test", false}, {"site.test.other.net", false},
        {"example", false},  {"bare.example", true},    {"x.bare.example", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(list_contains_domain(set, c.name), c.found) << c.name;
    // A name without a dot is tried once as itself; a set cannot hold one from a list.
    const DomainSet raw = DomainSet::from_hashes({domain_hash("test")});
    EXPECT_TRUE(list_contains_domain(raw, "test"));
    EXPECT_FALSE(list_contains_domain(raw, "site.test"));
    EXPECT_FALSE(list_contains_domain(DomainSet(), "site.test"));
}

TEST(Engine, AllowlistNormalisedAndRebuiltAlone) {
    Lists lists;
    lists.sets[0] = parse_list_text("bad.test\n");
    lists.version = "v";
    // OK.Test. and ok.test normalise to the same name and the other two are refused, which leaves
    // one allowlist entry; that entry also covers subdomains.
    const std::vector<std::string> allow = {"OK.Test.", "ok.test", "not a name", "localhost"};
    const Engine e = engine_new(std::move(lists), allow);
    EXPECT_EQ(e.allowlist.size(), 1u);
    EXPECT_TRUE(list_contains_domain(e.allowlist, "www.ok.test"));
    EXPECT_TRUE(list_contains_domain(e.category(Category::explicito), "bad.test"));

    const std::vector<std::string> next = {"other.test"};
    // engine_with_allowlist builds the allowlist from the new names alone, so no old entry carries
    // over.
    const Engine swapped = engine_with_allowlist(e, next);
    EXPECT_FALSE(list_contains_domain(swapped.allowlist, "ok.test"));
    EXPECT_TRUE(list_contains_domain(swapped.allowlist, "other.test"));
    // The category sets are shared, not copied.
    EXPECT_EQ(swapped.category(Category::explicito).hashes().data(),
              e.category(Category::explicito).hashes().data());
}

}  // namespace
}  // namespace ks
