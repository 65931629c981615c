/*
 * Checks how feed addresses are built. feed_base followed by manifest_address collapses any run of
 * trailing slashes on the base into one before "manifest.json". list_file_address joins a manifest
 * path onto the base exactly as written, or refuses it with one fixed message when the path holds
 * a control character or the base has no host.
 */
#include "listsync/feed_address.h"

#include <gtest/gtest.h>

namespace ks::listsync {
namespace {

TEST(FeedAddress, BaseAndManifest) {
    // Zero to three trailing slashes all reduce to the same manifest address, so a configured feed
    // URL may end either way.
    for (const char* url : {"https://listas.test", "https://listas.test/", "https://listas.test//",
                            "https://listas.test///"}) {
        EXPECT_EQ(manifest_address(feed_base(url)), "https://listas.test/manifest.json") << url;
    }
    // Only trailing slashes are trimmed; an inner path segment such as "sub" is kept, giving
    // ".../sub/manifest.json".
    EXPECT_EQ(manifest_address(feed_base("https://h/sub//")), "https://h/sub/manifest.json");
}

TEST(FeedAddress, ListPathsAreUsedAsGivenOrRefused) {
    struct Case {
        const char* base;
        std::string path;
        const char* want;  // nullptr: refused
    } cases[] = {
        {"https://listas.test", "v7/explicito.txt.gz", "https://listas.test/v7/explicito.txt.gz"},
        {"https://listas.test", "a b/%41.gz?x=1", "https://listas.test/a b/%41.gz?x=1"},
        {"https://listas.test", "/doble.gz", "https://listas.test//doble.gz"},
        {"https://listas.test:8443/base", "../x.gz", "https://listas.test:8443/base/../x.gz"},
        {"https://listas.test", "@otro.test/x.gz", "https://listas.test/@otro.test/x.gz"},
        {"https://listas.test", "x.gz\r\nHost: otro.test", nullptr},
        {"https://listas.test", "x.gz\n", nullptr},
        {"https://listas.test", std::string("x") + '\0' + ".gz", nullptr},
        {"https://listas.test", "x\t.gz", nullptr},
        // A base without a host would let the path supply one.
        {"https:", "/otro.test/x.gz", nullptr},
        {"https:/", "otro.test/x.gz", nullptr},
    };
    // Paths are neither normalised nor escaped: spaces, percent escapes, a leading slash (which
    // doubles), "../" and "@" all pass through unchanged. Only CR, LF, NUL, tab and a host-less
    // base lead to a refusal.
    for (const auto& c : cases) {
        auto got = list_file_address(c.base, c.path);
        if (c.want == nullptr) {
            ASSERT_FALSE(got.ok()) << c.base << " + " << c.path;
            EXPECT_EQ(got.error().message(), "el manifiesto contiene una ruta no válida");
        } else {
            // The streamed message is built only when the assertion fails, so got.error() is read
            // only on a failed result.
            ASSERT_TRUE(got.ok()) << c.base << " + " << c.path << ": " << got.error().full();
            EXPECT_EQ(*got, c.want);
        }
    }
}

}  // namespace
}  // namespace ks::listsync
