// The command-line rule, the hand-over record and the desktop-entry texts.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/command_line.h"
#include "core/desktop_entry.h"
#include "core/handover.h"

namespace ksd {
namespace {

// The rule is the program path plus exactly one argument, a URL of the scheme. The scheme is
// matched without case and lowercased in the result, while the rest is kept as given, e.g.
// "COM.KORINSW.SELDEN:/panico" gives "com.korinsw.selden:/panico". "seldenx" shows a longer scheme
// sharing the prefix is not a match.
TEST(CommandLineRule, ExactlyOneUrlOfTheScheme) {
    const std::string scheme = "com.korinsw.selden";
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> url;
    } cases[] = {
        {{"/opt/ks"}, std::nullopt},
        {{"/opt/ks", "com.korinsw.selden:/oauth?code=a1&state=b2"},
         "com.korinsw.selden:/oauth?code=a1&state=b2"},
        {{"/opt/ks", "COM.KORINSW.SELDEN:/panico"}, "com.korinsw.selden:/panico"},
        {{"/opt/ks", "com.korinsw.selden:/oauth", "extra"}, std::nullopt},
        {{"/opt/ks", "--flag", "com.korinsw.selden:/oauth"}, std::nullopt},
        {{"/opt/ks", "https://id.korinselden.app/"}, std::nullopt},
        {{"/opt/ks", "com.korinsw.seldenx:/oauth"}, std::nullopt},
        {{"/opt/ks", "not a url"}, std::nullopt},
        {{"/opt/ks", ""}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(deep_link_from_args(c.args, scheme), c.url) << ::testing::PrintToString(c.args);
}

TEST(HandoverRecord, RoundTripsAndRefusesBadFrames) {
    // A non-ASCII folder and an empty last argument are included, so the round trip must keep
    // both.
    const Handover record{"/home/ana/ñ", {"/opt/ks", "com.korinsw.selden:/oauth?x=1", ""}};
    // The frame is a 4-byte length prefix followed by the body; handover_length reads the prefix,
    // and it must equal the rest of the frame.
    const auto frame = encode_handover(record);
    ASSERT_GT(frame.size(), 4u);
    const auto length = handover_length(std::span<const std::uint8_t, 4>(frame.data(), 4));
    ASSERT_TRUE(length.ok());
    EXPECT_EQ(length.value(), frame.size() - 4);
    const auto back = decode_handover(std::span(frame).subspan(4));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back.value().working_dir, record.working_dir);
    EXPECT_EQ(back.value().args, record.args);

    // A very large length and a zero length are both refused from the prefix alone, before any
    // body is read.
    const std::uint8_t huge[4] = {0xff, 0xff, 0xff, 0x7f}, zero[4] = {0, 0, 0, 0};
    EXPECT_FALSE(handover_length(std::span<const std::uint8_t, 4>(huge, 4)).ok());
    EXPECT_FALSE(handover_length(std::span<const std::uint8_t, 4>(zero, 4)).ok());
    // A body must end with a NUL and hold at least the folder and the program path. Unterminated,
    // folder-only and empty bodies all fail.
    const std::vector<std::uint8_t> unterminated = {'/', 'x', 0, 'a'}, only_dir = {'/', 0};
    EXPECT_FALSE(decode_handover(unterminated).ok());
    EXPECT_FALSE(decode_handover(only_dir).ok());
    EXPECT_FALSE(decode_handover({}).ok());
}

// The form a Windows window message carries: UTF-16 texts, each ended by a NUL.
TEST(HandoverRecord, Utf16FormKeepsEveryCharacter) {
    const Handover record{"C:\\Users\\Ana Núñez\\Escritorio",
                          {"C:\\Program Files\\Korin Selden\\korin-selden.exe",
                           "com.korinsw.selden:/oauth?code=ñ1&state=b2", "𝄞 €", ""}};
    // The folder comes first in the result, as the prefix check shows.
    const auto units = encode_handover_utf16(record);
    EXPECT_EQ(units.substr(0, 9), u"C:\\Users\\");
    // Five NULs: one after the folder and one after each of the four arguments, including the
    // empty one.
    EXPECT_EQ(std::count(units.begin(), units.end(), u'\0'), 5);
    EXPECT_NE(units.find(u"code=ñ1&state=b2"), std::u16string::npos);
    // A character outside the BMP is kept as a surrogate pair.
    EXPECT_NE(units.find(u"\U0001D11E"), std::u16string::npos);  // a surrogate pair
    const auto back = decode_handover_utf16(units);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back.value().working_dir, record.working_dir);
    EXPECT_EQ(back.value().args, record.args);

    // Each case is decoded alone; first_arg is checked only when decoding succeeds.
    struct Case {
        std::u16string units;
        bool ok;
        std::string first_arg;
    } cases[] = {
        {std::u16string(u"C:\\\0a.exe\0", 10), true, "a.exe"},
        {std::u16string(u"C:\\\0a\xD800z\0", 8), true, "a\xEF\xBF\xBDz"},  // lone surrogate
        {std::u16string(u"C:\\\0a.exe", 9), false, ""},                    // unterminated
        {std::u16string(u"C:\\\0", 4), false, ""},                         // no program path
        {u"", false, ""},
    };
    for (const auto& c : cases) {
        const auto decoded = decode_handover_utf16(c.units);
        ASSERT_EQ(decoded.ok(), c.ok) << testing::PrintToString(c.units);
        if (c.ok) {
            EXPECT_EQ(decoded.value().args.front(), c.first_arg);
        }
    }
    // A text of kMaxHandoverBytes code units plus its NUL fails as too long.
    EXPECT_FALSE(decode_handover_utf16(std::u16string(kMaxHandoverBytes, u'a') + u'\0').ok());
    // Malformed UTF-8 becomes U+FFFD. The truncated lead C3 gives one replacement and keeps the
    // following '('. The encoded surrogate ED A0 80 gives three, one per byte.
    EXPECT_EQ(utf8_to_utf16("a\xC3(b\xED\xA0\x80"), u"a\uFFFD(b\uFFFD\uFFFD\uFFFD");
}

TEST(DesktopEntry, ExecQuoting) {
    struct Case {
        const char* path;
        const char* quoted;
    } cases[] = {
        {"/opt/korin/korin-selden", R"("/opt/korin/korin-selden")"},
        {"/home/ana/mis apps/ks", R"("/home/ana/mis apps/ks")"},
        {"/tmp/a\"b", R"("/tmp/a\\"b")"},
        {"/tmp/$HOME`x`", R"("/tmp/\\$HOME\\`x\\`")"},
        {"/tmp/back\\slash", R"("/tmp/back\\\\slash")"},
        {"/tmp/100%", R"("/tmp/100%%")"},
        {"/tmp/line\nbreak", R"("/tmp/linebreak")"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(quote_exec_arg(c.path), c.quoted) << c.path;
    // The Exec line holds the quoted path followed by %u, and MimeType names the x-scheme-handler
    // for the scheme.
    const auto entry = desktop_entry_text("/opt/ks", "com.korinsw.selden");
    EXPECT_NE(entry.find("Exec=\"/opt/ks\" %u\n"), std::string::npos);
    EXPECT_NE(entry.find("MimeType=x-scheme-handler/com.korinsw.selden;\n"), std::string::npos);
}

// The handler line goes into [Default Applications], replacing an existing line for the scheme or
// going at the end of that section, before the next one. Other sections and lines are kept. A
// missing section is added at the end after a blank line, or alone when the text is empty.
TEST(DesktopEntry, DefaultHandlerKeepsOtherEntries) {
    const std::string line = "x-scheme-handler/com.korinsw.selden=com.korinsw.selden.desktop;";
    struct Case {
        std::string before;
        std::string after;
    } cases[] = {
        {"", "[Default Applications]\n" + line + "\n"},
        {"[Default Applications]\ntext/html=firefox.desktop\n",
         "[Default Applications]\ntext/html=firefox.desktop\n" + line + "\n"},
        {"[Default Applications]\nx-scheme-handler/com.korinsw.selden=old.desktop\n[Added "
         "Associations]\na=b\n",
         "[Default Applications]\n" + line + "\n[Added Associations]\na=b\n"},
        {"[Added Associations]\na=b\n",
         "[Added Associations]\na=b\n\n[Default Applications]\n" + line + "\n"},
        {"[Default Applications]\ntext/html=f.desktop\n[Removed Associations]\nc=d\n",
         "[Default Applications]\ntext/html=f.desktop\n" + line +
             "\n[Removed Associations]\nc=d\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(set_default_handler(c.before, "com.korinsw.selden", "com.korinsw.selden.desktop"),
                  c.after)
            << c.before;
}

}  // namespace
}  // namespace ksd
