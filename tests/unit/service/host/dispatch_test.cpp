/*
 * Checks that dispatch_command rejects near-miss first words (other case, a prefix, empty, a
 * trailing space, an option), reporting each exactly as given and writing nothing.
 */
#include "host/dispatch.h"

#include <gtest/gtest.h>

#include <sstream>

namespace ks {
namespace {

TEST(DispatchCommand, UnknownWordsFailWithTheWordAsTyped) {
    for (const char* word : {"Status", "STATUS", "RUN", "statu", "", "run ", "--help"}) {
        std::ostringstream out;
        std::vector<std::string> args{word, "status"};  // later arguments are never looked at
        auto r = dispatch_command(args, out);
        ASSERT_FALSE(r.ok()) << word;
        EXPECT_EQ(r.error().full(), std::string("comando desconocido: ") + word);
        EXPECT_EQ(out.str(), "");
    }
}

}  // namespace
}  // namespace ks
