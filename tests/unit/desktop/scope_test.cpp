// URL reading, the HTTP and opener scopes, and the permission set.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "build_settings.h"
#include "core/constants.h"
#include "core/permissions.h"
#include "core/reveal.h"
#include "core/url.h"
#include "shell/bridge_script.h"

namespace ksd {
namespace {

// Only https to the one account host on the default port passes; host case is ignored and an
// explicit :443 counts as the default port.
TEST(HttpScope, OnlyTheAccountServerOverHttps) {
    struct Case {
        const char* url;
        bool allowed;
    } cases[] = {
        {"https://id.korinselden.app/oidc/token", true},
        {"https://id.korinselden.app", true},
        {"https://ID.KorinSelden.app/x?y#z", true},
        {"https://id.korinselden.app:443/x", true},
        {"http://id.korinselden.app/oidc/token", false},   // plain http
        {"https://id.korinselden.app:8443/x", false},      // another port
        {"https://id.korinselden.app.evil.com/x", false},  // suffix trick
        {"https://id.korinselden.app@evil.com/x", false},  // user-info trick
        {"https://evil.com/https://id.korinselden.app/", false},
        {"https://user:pw@id.korinselden.app/x", false},  // credentials in the URL
        {"https://api.korinselden.app/v1/me", false},
        {"ftp://id.korinselden.app/x", false},
        {"not a url", false},
        {"", false},
    };
    // The tricks cover user-info, a host suffix, the host inside the path, and credentials; each
    // must be refused, not just parsed.
    for (const auto& c : cases)
        EXPECT_EQ(check_http_scope(c.url).ok(), c.allowed) << c.url;
    // The refusal message quotes the refused URL.
    EXPECT_NE(check_http_scope("https://evil.com/").error().message().find("https://evil.com/"),
              std::string::npos);
}

// Only the scheme matters, compared without case: http and https to any host, mailto and tel pass;
// file, javascript, smb and the app's own scheme are refused.
TEST(OpenerScope, MailTelAndWebOnly) {
    struct Case {
        const char* url;
        bool allowed;
    } cases[] = {
        {"https://example.org/x", true},
        {"HTTP://Example.org", true},
        {"mailto:a@b.c", true},
        {"tel:+51123", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"com.korinsw.selden:/oauth", false},
        {"smb://host/share", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(check_opener_scope(c.url).ok(), c.allowed) << c.url;
}

// The page's origin for the permission check, as the page itself would name it.
TEST(UrlOrigin, AsThePageSeesIt) {
    // The origin is the lower-cased scheme, host and any non-default port, with no path, query,
    // fragment or user-info; a URL with no host gives "null".
    struct Case {
        const char* url;
        const char* origin;
    } cases[] = {
        {"korin://localhost/index.html", "korin://localhost"},
        {"KORIN://LocalHost/#/panico?x=1", "korin://localhost"},
        {"korin://localhost", "korin://localhost"},
        {"http://127.0.0.1:5173/ruta", "http://127.0.0.1:5173"},
        {"https://id.korinselden.app:443/x", "https://id.korinselden.app"},
        {"http://127.0.0.1:47900/foreign", "http://127.0.0.1:47900"},
        {"korin://localhost.evil.com/", "korin://localhost.evil.com"},
        {"korin://evil.com/korin://localhost", "korin://evil.com"},
        {"korin://localhost@evil.com/", "korin://evil.com"},
        {"about:blank", "null"},
        {"mailto:ana@example.org", "null"},
        {"data:text/html,korin://localhost", "null"},
    };
    // Every case must parse, so a trick URL is judged by the origin it yields, not by a parse
    // failure.
    for (const auto& c : cases) {
        const auto url = parse_url(c.url);
        ASSERT_TRUE(url) << c.url;
        EXPECT_EQ(url->origin(), c.origin) << c.url;
    }
}

// '*' matches any run, even an empty one, and the pattern must cover the whole text, so "aXXbYY"
// fails on the missing 'c'.
TEST(Wildcard, StarMatchesAnyRun) {
    EXPECT_TRUE(wildcard_match("https://*", "https://a/b"));
    EXPECT_TRUE(wildcard_match("a*b*c", "aXXbYYc"));
    EXPECT_FALSE(wildcard_match("a*b*c", "aXXbYY"));
    EXPECT_TRUE(wildcard_match("*", ""));
    EXPECT_FALSE(wildcard_match("tel:*", "mailto:x"));
}

TEST(Permissions, GrantedOnlyToTheOwnPagesOfMain) {
    // The application's own origin differs per system (korin://localhost on WebKitGTK,
    // http://korin.localhost on WebView2).
    const std::string own(constants::kOrigin);
    // A command is allowed only for label "main", an origin equal to the own origin, and a command
    // on the allow-list.
    struct Case {
        const char* label;
        std::string origin;
        const char* command;
        bool allowed;
    } cases[] = {
        {"main", own, "app.version", true},
        {"main", own, "deep_link.get_current", true},
        {"main", own, "http.fetch", true},
        {"main", own, "http.fetch_cancel", true},
        {"main", own, "http.fetch_send", false},  // a request is one call
        {"main", own, "http.fetch_read_body", false},
        {"main", own, "http.fetch_cancel_body", false},
        {"main", own, "updater.download_and_install", true},
        {"main", own, "window.inner_size", true},
        {"main", own, "opener.reveal_item_in_dir", true},
        {"main", own, "app.register_listener", true},
        {"main", own, "app.remove_listener", true},
        {"main", "https://evil.com", "opener.reveal_item_in_dir", false},
        {"main", own, "window.close", false},
        {"main", own, "window.set_size", false},
        {"main", own, "window.create", false},
        {"main", own, "window.hide", false},
        {"main", own, "fs.read_file", false},
        {"main", own, "", false},
        {"main", "https://evil.com", "app.version", false},
        {"main", own + ".evil.com", "app.version", false},
        {"main", "", "app.version", false},
        {"other", own, "app.version", false},
    };
    // The streaming subcommands of http.fetch are refused because a page request is the single
    // http.fetch call.
    for (const auto& c : cases)
        EXPECT_EQ(check_command(c.label, c.origin, c.command).ok(), c.allowed)
            << c.origin << " " << c.command;
    // The refusal message is "comando no permitido: " followed by the command.
    EXPECT_EQ(check_command("main", own, "window.close").error().message(),
              "comando no permitido: window.close");
}

// Only a development build treats the development server as its own, and a release build can
// never be one (the build refuses the option outside Debug).
TEST(Permissions, DevelopmentServerOriginOnlyInADevelopmentBuild) {
    const std::string own(constants::kOrigin);
#ifdef NDEBUG
    // A release build must have the development server off.
    EXPECT_FALSE(build::kDevServer);
#endif
    struct Case {
        std::string origin;
        bool own;
    } cases[] = {
        {own, true},
        {"http://127.0.0.1:5173", build::kDevServer},
        {"http://localhost:5173", false},
        {"http://127.0.0.1:5174", false},
        {"https://127.0.0.1:5173", false},
        {"http://127.0.0.1:5173.evil.com", false},
        {"http://127.0.0.1", false},
        {"null", false},
        {"", false},
    };
    // is_own_origin and check_command must agree for every origin.
    for (const auto& c : cases) {
        EXPECT_EQ(is_own_origin(c.origin), c.own) << c.origin;
        EXPECT_EQ(check_command("main", c.origin, "app.version").ok(), c.own) << c.origin;
    }
    // The bridge script must have its origin placeholder replaced by the own-origin list, written
    // as a JSON array before .indexOf.
    const std::string script = bridge_script_for(own_origins());
    EXPECT_EQ(script.find("/*OWN_ORIGINS*/"), std::string::npos);
    // With the development server the start page is its root; otherwise it is the own origin plus
    // "/" plus the page.
    if (build::kDevServer) {
        EXPECT_EQ(start_url("index.html"), "http://127.0.0.1:5173/");
        EXPECT_NE(script.find("[\"" + own + "\",\"http://127.0.0.1:5173\"].indexOf"),
                  std::string::npos);
    } else {
        EXPECT_EQ(start_url("index.html"), own + "/index.html");
        EXPECT_NE(script.find("[\"" + own + "\"].indexOf(origin)"), std::string::npos);
        EXPECT_EQ(script.find("5173"), std::string::npos);
    }
}

// Absolute paths in the system's own form: "/..." on Linux, "C:\..." on Windows.
TEST(Reveal, OnlyAbsolutePathsInsideAFolder) {
    // item is nullptr for a refused path; otherwise item is the normalized path and folder is its
    // parent.
    struct Case {
        std::string path;
        const char* item;  // nullptr: refused
        const char* folder;
    };
    // "C:\\" is absolute only under Windows path rules, which selects that system's cases.
    const bool windows_paths = std::filesystem::path("C:\\").is_absolute();
    // Paths are normalized lexically: a trailing separator is dropped, "." and ".." are resolved,
    // and on Windows '/' becomes '\\'; a root, or a path that resolves to one such as "/a/..", has
    // no folder and is refused.
    const std::vector<Case> cases =
        windows_paths
            ? std::vector<Case>{
                  {"C:\\Users\\u\\informe ñ.pdf", "C:\\Users\\u\\informe ñ.pdf", "C:\\Users\\u"},
                  {"C:\\Users\\u\\docs\\", "C:\\Users\\u\\docs", "C:\\Users\\u"},
                  {"C:\\Users\\u\\.\\x\\..\\a.pdf", "C:\\Users\\u\\a.pdf", "C:\\Users\\u"},
                  {"C:/Users/u/a.pdf", "C:\\Users\\u\\a.pdf", "C:\\Users\\u"},
                  {"C:\\Windows", "C:\\Windows", "C:\\"},
                  {"C:\\", nullptr, nullptr},
                  {"\\Users\\u\\a.pdf", nullptr, nullptr},  // no drive: relative to it
                  {"C:a.pdf", nullptr, nullptr},
                  {"informe.pdf", nullptr, nullptr},
                  {"..\\informe.pdf", nullptr, nullptr},
                  {"", nullptr, nullptr},
                  {std::string("C:\\a\0b", 6), nullptr, nullptr},
              }
            : std::vector<Case>{
                  {"/home/u/informe ñ.pdf", "/home/u/informe ñ.pdf", "/home/u"},
                  {"/home/u/docs/", "/home/u/docs", "/home/u"},
                  {"/home/u/./x/../informe.pdf", "/home/u/informe.pdf", "/home/u"},
                  {"/etc", "/etc", "/"},
                  {"/", nullptr, nullptr},
                  {"/a/..", nullptr, nullptr},
                  {"informe.pdf", nullptr, nullptr},
                  {"../informe.pdf", nullptr, nullptr},
                  {"", nullptr, nullptr},
                  {std::string("/tmp/a\0b", 8), nullptr, nullptr},
              };
    // The path is read as UTF-8 bytes, so names with "ñ" compare the same way on both systems.
    const auto text = [](const std::filesystem::path& p) {
        const auto u8 = p.u8string();
        return std::string(u8.begin(), u8.end());
    };
    for (const auto& c : cases) {
        const auto target = reveal_target(c.path);
        ASSERT_EQ(target.ok(), c.item != nullptr) << c.path;
        if (!target) continue;
        EXPECT_EQ(text(target->item), c.item) << c.path;
        EXPECT_EQ(text(target->folder), c.folder) << c.path;
    }
    // A relative path is refused with a message that quotes it.
    EXPECT_EQ(reveal_target("informe.pdf").error().message(),
              "la ruta del archivo no es absoluta: informe.pdf");
}

// Parsing trims surrounding whitespace, lower-cases the scheme and host, keeps the case of the
// path and query, drops the default port and percent-encodes a space in the path.
TEST(Url, ReserializesWithLowerCaseSchemeAndHost) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"COM.KorinSW.Selden:/oauth?code=AbC&state=x",
         "com.korinsw.selden:/oauth?code=AbC&state=x"},
        {"  https://EXAMPLE.org/Path \n", "https://example.org/Path"},
        {"https://example.org:443/a b", "https://example.org/a%20b"},
        {"com.korinsw.selden:/panico", "com.korinsw.selden:/panico"},
    };
    for (const auto& c : cases) {
        const auto url = parse_url(c.in);
        ASSERT_TRUE(url) << c.in;
        EXPECT_EQ(url->serialize(), c.out);
    }
    // Refused: empty, no scheme, a scheme starting with a digit, a relative reference, a space in
    // the host, and a non-numeric port.
    for (const char* bad :
         {"", ":x", "1abc:/x", "/relative", "https://exa mple.org/", "https://h:12x/"})
        EXPECT_FALSE(parse_url(bad)) << bad;
}

}  // namespace
}  // namespace ksd
