/*
 * Calls handle_request, the local HTTP API, directly with a method, a raw target, headers and an
 * optional body, against an AgentState kept in a per-test temporary folder. The fixture shares one
 * DnsState whose upstream always fails and whose event callback collects block reports in blocks_.
 * restart builds a new AgentState to stand for a fresh load with a given status and link. Tests
 * pin exact routing, the field order of the status JSON, and which Origin values get CORS headers.
 * They also cover pairing through /configure (origin gate, body rules, token conflicts, file mode,
 * save failures), checks on extension events, and the policy JSON.
 */
#include "localapi/handler.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "localapi/answers.h"
#include "shared/agent_state.h"

namespace ks::localapi {
namespace {

namespace fs = std::filesystem;

class NoUpstream final : public Upstream {
  public:
    // Every lookup fails, so no test reaches the network.
    boost::asio::awaitable<Result<Bytes>> resolve(Bytes) override { co_return fail("sin red"); }
};

class LocalApiTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and test name keep folders apart between parallel runs and between tests;
        // the folder is removed first to clear any leftovers.
        dir_ = fs::temp_directory_path() /
               ("ks-localapi-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        // Each test starts unconfigured with a default status and no link.
        restart({}, std::nullopt);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // The body defaults to an empty view; tests pass std::nullopt for a body that could not be
    // read.
    Answer call(std::string_view method, std::string_view target, std::vector<Header> headers = {},
                std::optional<std::string_view> body = std::string_view()) {
        return handle_request(*state_, method, target, headers, body);
    }
    Answer configure(std::string_view body, std::vector<Header> headers = {}) {
        return call("POST", "/configure", std::move(headers), body);
    }
    std::string config_file() {
        std::ifstream in(dir_ / "config.json");
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    /// A fresh shared state with this status and link (what a restart would load).
    void restart(ProtectionStatus start, std::optional<Config> link) {
        // dns_ is passed to every rebuilt state, so the policy and the collected blocks_ survive a
        // restart.
        state_ = std::make_unique<AgentState>(dir_, std::move(link), std::move(start), std::nullopt,
                                              dns_);
    }
    /// The same state with some status fields changed.
    template <class F>
    void restart_with(F&& change) {
        // Copies the current status, applies the change and keeps the current link.
        ProtectionStatus s = state_->status();
        change(s);
        restart(s, state_->link());
    }
    // Forgets the stored link, if there is one, so the next pairing is not refused as a conflict.
    void unlink() {
        if (auto link = state_->link()) state_->forget_device(*link);
    }

    fs::path dir_;
    /// The block reports the filter sent.
    std::vector<Event> blocks_;
    // Each event the filter reports is appended to blocks_.
    std::shared_ptr<DnsState> dns_ =
        dns_state_new(Engine{}, Policy{}, std::make_shared<NoUpstream>(),
                      [this](Event e) { blocks_.push_back(std::move(e)); });
    std::unique_ptr<AgentState> state_;
};

// The status of a fresh, unconfigured state: keys come in a fixed order, with level 1 and
// effectiveLevel 0.
const std::string kStartStatus =
    R"({"version":"0.7.0","configured":false,"deviceId":null,"listVersion":null,"listEntries":0,)"
    R"("policyVersion":0,"level":1,"effectiveLevel":0,"dnsOk":false,"lastHeartbeatAt":null,)"
    R"("lastError":null})";

TEST_F(LocalApiTest, RoutesMatchMethodAndRawTargetExactly) {
    struct Case {
        const char* method;
        const char* target;
        unsigned status;
    };
    // The method is matched case-sensitively and the target raw, with no query stripping,
    // percent-decoding or trailing-slash folding. Any OPTIONS request, even "*", gets 204 with an
    // empty body, and every answer starts with a JSON Content-Type.
    const Case cases[] = {
        {"GET", "/status", 200},     {"GET", "/extension/policy", 200},
        {"GET", "/status?x=1", 404}, {"GET", "/Status", 404},
        {"GET", "/status/", 404},    {"HEAD", "/status", 404},
        {"POST", "/status", 404},    {"GET", "/configure", 404},
        {"get", "/status", 404},     {"DELETE", "/configure", 404},
        {"GET", "/%73tatus", 404},   {"OPTIONS", "/anything", 204},
        {"OPTIONS", "*", 204},
    };
    for (const auto& c : cases) {
        auto a = call(c.method, c.target);
        EXPECT_EQ(a.status, c.status) << c.method << " " << c.target;
        if (c.status == 404) {
            EXPECT_EQ(a.body, R"({"error":"no_encontrado"})");
        }
        if (c.status == 204) {
            EXPECT_EQ(a.body, "");
        }
        ASSERT_FALSE(a.headers.empty());
        EXPECT_EQ(a.headers[0],
                  (std::pair<std::string, std::string>{"Content-Type", "application/json"}));
    }
}

TEST_F(LocalApiTest, StatusIsTheRecordInItsFixedOrder) {
    EXPECT_EQ(call("GET", "/status").body, kStartStatus);
    restart_with([](ProtectionStatus& s) {
        s.configured = true;
        // The extremes of each integer field, INT64_MIN and UINT64_MAX, must be printed exactly;
        // strings must be JSON-escaped.
        s.device_id = -9223372036854775807LL - 1;
        s.list_version = "2026.12.01";
        s.list_entries = 18446744073709551615ULL;
        s.policy_version = 42;
        s.level = 255;
        s.effective_level = 3;
        s.dns_ok = true;
        s.last_heartbeat_at = "2026-12-13T09:05:00.5-05:00";
        s.last_error = "dns: \"x\"\n";
    });
    EXPECT_EQ(call("GET", "/status").body,
              R"({"version":"0.7.0","configured":true,"deviceId":-9223372036854775808,)"
              R"("listVersion":"2026.12.01","listEntries":18446744073709551615,"policyVersion":42,)"
              R"("level":255,"effectiveLevel":3,"dnsOk":true,)"
              R"("lastHeartbeatAt":"2026-12-13T09:05:00.5-05:00","lastError":"dns: \"x\"\n"})");
}

TEST_F(LocalApiTest, CorsHeadersOnlyForApplicationAndExtensionOrigins) {
    struct Case {
        std::string header;
        std::string origin;
        bool cors;
    };
    // The header name is matched case-insensitively, but the origin value exactly, including
    // scheme case and any trailing slash; a rejected origin leaves only Content-Type.
    const Case cases[] = {
        {"Origin", "http://127.0.0.1:5173", true},
        {"origin", "http://127.0.0.1:5173", true},
        {"ORIGIN", "korin://localhost", true},
        {"Origin", "http://korin.localhost", true},
        {"Origin", "https://korin.localhost", true},
        {"Origin", "chrome-extension://abc", true},
        {"Origin", "moz-extension://x", true},
        {"Origin", "extension://x", true},
        {"Origin", "HTTP://127.0.0.1:5173", false},
        {"Origin", "Chrome-Extension://abc", false},
        {"Origin", "http://127.0.0.1:5173/", false},
        {"Origin", "https://evil.example", false},
        {"Origin", "null", false},
        {"Origin", "", false},
        {"X-Origin", "http://127.0.0.1:5173", false},
    };
    for (const auto& c : cases) {
        for (const char* method : {"GET", "OPTIONS"}) {
            auto a = call(method, "/status", {{c.header, c.origin}});
            if (!c.cors) {
                EXPECT_EQ(a.headers.size(), 1u) << method << " " << c.origin;
                continue;
            }
            std::vector<std::pair<std::string, std::string>> expected{
                {"Content-Type", "application/json"},
                {"Access-Control-Allow-Origin", c.origin},
                {"Access-Control-Allow-Headers", "Content-Type"},
                {"Access-Control-Allow-Methods", "GET, POST, OPTIONS"}};
            EXPECT_EQ(a.headers, expected) << method << " " << c.origin;
        }
    }
    // The first Origin header counts.
    auto a = call("GET", "/status",
                  {{"Origin", "https://evil.example"}, {"Origin", "korin://localhost"}});
    // The first Origin is foreign, so no CORS headers appear although the second would qualify.
    EXPECT_EQ(a.headers.size(), 1u);
}

TEST_F(LocalApiTest, ConfigureLinksThePcAndWakesTheWorker) {
    // A deviceId sent as a string with a leading plus is accepted and stored as the number 17.
    auto a = configure(R"({"apiUrl":"https://api.example","deviceToken":"ksd_A","deviceId":"+17"})",
                       {{"Origin", "korin://localhost"}});
    EXPECT_EQ(a.status, 200u);
    EXPECT_EQ(a.body, R"({"ok":true})");
    EXPECT_TRUE(state_->wake().pending());
    auto s = state_->status();
    EXPECT_TRUE(s.configured);
    EXPECT_EQ(s.device_id, 17);
    // The file is pretty-printed with two-space indents, deviceId is written as a number, and
    // listsUrl is filled with the default.
    EXPECT_EQ(config_file(),
              "{\n  \"apiUrl\": \"https://api.example\",\n  \"deviceToken\": \"ksd_A\",\n"
              "  \"deviceId\": 17,\n  \"listsUrl\": \"" +
                  default_lists_url() + "\"\n}");
    struct stat st {};
    ASSERT_EQ(::stat((dir_ / "config.json").c_str(), &st), 0);
    // The file is readable and writable by its owner only, and no config.tmp is left behind.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(fs::exists(dir_ / "config.tmp"));
}

TEST_F(LocalApiTest, ConfigureOriginGateComesBeforeTheBody) {
    struct Case {
        std::optional<std::string> origin;
        unsigned status;
        bool cors;
    };
    // No Origin passes without CORS. Extension origins get CORS headers, but they are refused on
    // /configure with 404.
    const Case cases[] = {
        {std::nullopt, 200, false},
        {"http://korin.localhost", 200, true},
        {"https://korin.localhost", 200, true},
        {"korin://localhost", 200, true},
        {"http://127.0.0.1:5173", 200, true},
        {"chrome-extension://abc", 404, true},
        {"HTTP://127.0.0.1:5173", 404, false},
        {"https://evil.example", 404, false},
        {"", 404, false},
    };
    for (const auto& c : cases) {
        // Each round starts unlinked so an earlier success does not turn into a 409.
        unlink();
        std::vector<Header> headers;
        if (c.origin) headers.push_back({"Origin", *c.origin});
        auto good = configure(R"({"apiUrl":"https://a","deviceToken":"ksd_A"})", headers);
        EXPECT_EQ(good.status, c.status) << c.origin.value_or("(none)");
        EXPECT_EQ(good.headers.size() > 1, c.cors) << c.origin.value_or("(none)");
        if (c.status == 404) {
            // Refused before the body: an unreadable or oversized body changes nothing.
            EXPECT_EQ(configure("nonsense", headers).status, 404u);
            EXPECT_EQ(call("POST", "/configure", headers, std::nullopt).status, 404u);
            EXPECT_FALSE(state_->link().has_value());
        }
    }
}

TEST_F(LocalApiTest, ConfigureBodyRules) {
    struct Case {
        std::string body;
        unsigned status;
        std::string error;  // expected "error" code when refused
        std::optional<std::int64_t> device_id;
    };
    const std::string u = R"("apiUrl":"https://a","deviceToken":"ksd_A")";
    // deviceId may be an integer, a decimal string with an optional plus, null or absent. A
    // fraction, inner spaces, booleans or anything beyond INT64_MAX is refused. An array [apiUrl,
    // token, id] is also accepted. Surrounding whitespace is allowed, but trailing text, a BOM,
    // invalid UTF-8 or a duplicate key gives cuerpo_invalido. A wrong token prefix, a
    // non-lowercase or non-https scheme, or a URL without a host gives datos_invalidos.
    const Case cases[] = {
        {"{" + u + R"(,"deviceId":17})", 200, "", 17},
        {"{" + u + R"(,"deviceId":"17"})", 200, "", 17},
        {"{" + u + R"(,"deviceId":"-3"})", 200, "", -3},
        {"{" + u + R"(,"deviceId":null})", 200, "", std::nullopt},
        {"{" + u + "}", 200, "", std::nullopt},
        {"{" + u + R"(,"other":[1,2]})", 200, "", std::nullopt},
        {R"(["https://a","ksd_A",5])", 200, "", 5},
        {R"(["https://a","ksd_A"])", 200, "", std::nullopt},
        {" \n{" + u + "}\t", 200, "", std::nullopt},
        {"{" + u + R"(,"deviceId":17.0})", 400, "cuerpo_invalido", {}},
        {"{" + u + R"(,"deviceId":"17a"})", 400, "cuerpo_invalido", {}},
        {"{" + u + R"(,"deviceId":" 17"})", 400, "cuerpo_invalido", {}},
        {"{" + u + R"(,"deviceId":""})", 400, "cuerpo_invalido", {}},
        {"{" + u + R"(,"deviceId":"+"})", 400, "cuerpo_invalido", {}},
        {"{" + u + R"(,"deviceId":"+-3"})", 400, "cuerpo_invalido", {}},
        {"{" + u + R"(,"deviceId":9223372036854775808})", 400, "cuerpo_invalido", {}},
        {"{" + u + R"(,"deviceId":"9223372036854775808"})", 400, "cuerpo_invalido", {}},
        {"{" + u + R"(,"deviceId":true})", 400, "cuerpo_invalido", {}},
        {R"({"apiUrl":"https://a","apiUrl":"https://b","deviceToken":"ksd_A"})",
         400,
         "cuerpo_invalido",
         {}},
        {R"({"deviceToken":"ksd_A"})", 400, "cuerpo_invalido", {}},
        {"{" + u + "} x", 400, "cuerpo_invalido", {}},
        {"", 400, "cuerpo_invalido", {}},
        {"   ", 400, "cuerpo_invalido", {}},
        {"\xEF\xBB\xBF{" + u + "}", 400, "cuerpo_invalido", {}},
        {"{" + std::string(R"("apiUrl":"https://\xFF","deviceToken":"ksd_A")") + "}",
         400,
         "cuerpo_invalido",
         {}},
        {R"({"apiUrl":"https://a","deviceToken":"ksd"})", 400, "datos_invalidos", {}},
        {R"({"apiUrl":"https://a","deviceToken":"KSD_A"})", 400, "datos_invalidos", {}},
        {R"({"apiUrl":"http://a","deviceToken":"ksd_A"})", 400, "datos_invalidos", {}},
        {R"({"apiUrl":"HTTPS://a","deviceToken":"ksd_A"})", 400, "datos_invalidos", {}},
        {R"({"apiUrl":"https:/","deviceToken":"ksd_A"})", 400, "datos_invalidos", {}},
    };
    for (const auto& c : cases) {
        unlink();
        // The folder is cleared each round, so a refused case proves that it wrote no config.json.
        fs::remove_all(dir_);
        auto a = configure(c.body);
        EXPECT_EQ(a.status, c.status) << c.body;
        if (c.status == 200) {
            ASSERT_TRUE(state_->link().has_value()) << c.body;
            EXPECT_EQ(state_->link()->device_id, c.device_id) << c.body;
        } else {
            EXPECT_NE(a.body.find("\"error\":\"" + c.error + "\",\"message\":"), std::string::npos)
                << c.body << " -> " << a.body;
            EXPECT_FALSE(fs::exists(dir_ / "config.json")) << c.body;
        }
    }
}

TEST_F(LocalApiTest, AnotherTokenIsRefusedTheSameTokenRelinks) {
    ASSERT_EQ(configure(R"({"apiUrl":"https://a","deviceToken":"ksd_A","deviceId":1})").status,
              200u);
    const std::string linked = config_file();
    // Clears the pending wake so the later check shows the refused pairing did not wake the
    // worker.
    state_->wake().take();

    auto other = configure(R"({"apiUrl":"https://b","deviceToken":"ksd_B","deviceId":2})");
    EXPECT_EQ(other.status, 409u);
    EXPECT_EQ(other.body,
              R"({"error":"ya_vinculado","message":"Este equipo ya está vinculado a una cuenta. )"
              R"(Retíralo desde la app para volver a vincularlo."})");
    // The refusal never echoes any token.
    EXPECT_EQ(other.body.find("ksd_"), std::string::npos);
    EXPECT_EQ(config_file(), linked);
    EXPECT_EQ(state_->status().device_id, 1);
    EXPECT_FALSE(state_->wake().pending());

    // The same token relinks with the new address and id and the default list feed.
    Config with_feed = *state_->link();
    // A stored custom feed URL does not survive a relink; it is reset to the default.
    with_feed.lists_url = "https://elsewhere.example";
    restart(state_->status(), with_feed);
    auto same = configure(R"({"apiUrl":"https://c","deviceToken":"ksd_A","deviceId":3})");
    EXPECT_EQ(same.status, 200u);
    EXPECT_EQ(state_->link()->api_url, "https://c");
    EXPECT_EQ(state_->link()->lists_url, default_lists_url());
    EXPECT_EQ(state_->status().device_id, 3);
    EXPECT_TRUE(state_->wake().pending());
}

// A pairing that cannot be saved is refused with the reason, for the application to show: the
// data folder cannot be written, or this run has none of its own.
TEST_F(LocalApiTest, UnwritableDataFolderAnswers500AndChangesNothing) {
    // A regular file named "file" makes creating dir_/file/data fail with "Not a directory".
    fs::create_directories(dir_);
    std::ofstream(dir_ / "file") << "x";
    const struct {
        const char* what;
        std::optional<fs::path> data;
        const char* body;
    } cases[] = {
        {"a file where a parent folder goes", dir_ / "file" / "data",
         R"j({"error":"no_guardado","message":"Not a directory (os error 20)"})j"},
        {"no data folder this run", std::nullopt,
         R"j({"error":"no_guardado","message":"la carpeta de datos no está disponible"})j"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A separate state per case, still sharing dns_, with the blocked folder or no folder at
        // all.
        AgentState blocked(c.data, std::nullopt, {}, std::nullopt, dns_);
        std::vector<Header> none;
        auto a =
            handle_request(blocked, "POST", "/configure", none,
                           std::string_view(R"({"apiUrl":"https://a","deviceToken":"ksd_A"})"));
        EXPECT_EQ(a.status, 500u);
        EXPECT_EQ(a.body, c.body);
        EXPECT_FALSE(blocked.link().has_value());
        EXPECT_FALSE(blocked.status().configured);
        EXPECT_FALSE(blocked.wake().pending());
    }
}

TEST_F(LocalApiTest, OversizedBodiesGetTheRoute400AfterTheOriginGate) {
    // One byte over the limit is refused with 400 once the origin gate has passed.
    const std::string big(kMaxRequestBody + 1, ' ');
    EXPECT_EQ(configure(big).status, 400u);
    // An unreadable body gets a different message on each route. The origin gate still answers 404
    // first, unknown routes stay 404, and OPTIONS stays 204.
    EXPECT_EQ(call("POST", "/configure", {}, std::nullopt).body,
              std::string(kBodyUnreadablePairing));
    EXPECT_EQ(call("POST", "/extension/event", {}, std::nullopt).body, std::string(kBodyBadEvent));
    EXPECT_EQ(call("POST", "/configure", {{"Origin", "https://evil.example"}}, std::nullopt).status,
              404u);
    EXPECT_EQ(call("POST", "/nowhere", {}, std::nullopt).status, 404u);
    EXPECT_EQ(call("OPTIONS", "/configure", {}, std::nullopt).status, 204u);
}

TEST_F(LocalApiTest, ExtensionEventsAreCheckedAndRecorded) {
    // The domain is trimmed, lower-cased and stripped of its trailing dot before it is reported.
    auto ok = call("POST", "/extension/event", {},
                   std::string_view(R"({"category":"sugerente","domain":" Example.COM. "})"));
    EXPECT_EQ(ok.status, 200u);
    EXPECT_EQ(ok.body, R"({"ok":true})");
    ASSERT_EQ(blocks_.size(), 1u);
    EXPECT_EQ(blocks_[0].domain, "example.com");
    EXPECT_EQ(blocks_[0].category, "sugerente");
    EXPECT_EQ(blocks_[0].level, 1);  // effective level 0 is sent as 1

    restart_with([](ProtectionStatus& s) { s.effective_level = 3; });
    // The array form [category, domain] is accepted; every trailing dot is dropped, and the level
    // follows effective level 3.
    EXPECT_EQ(call("POST", "/extension/event", {{"Origin", "chrome-extension://abc"}},
                   std::string_view(R"(["explicito","a-b.example.org.."])"))
                  .status,
              200u);
    ASSERT_EQ(blocks_.size(), 2u);
    EXPECT_EQ(blocks_[1].domain, "a-b.example.org");
    EXPECT_EQ(blocks_[1].category, "explicito");
    EXPECT_EQ(blocks_[1].level, 3);

    // label64 is one character over the 63-character DNS label limit, and long_name, at 254
    // characters, is over the 253-character name limit.
    const std::string label64(64, 'a');
    std::string long_name;
    while (long_name.size() < 254)
        long_name += "abcdefghi.";
    long_name.resize(254);
    // Categories are matched case-sensitively, and "evasion" is refused even though it is a list
    // name. Domains need at least one dot, no empty labels, and only ASCII letters, digits and
    // hyphens. Every refusal gives the same body.
    const std::string refused[] = {
        R"({"category":"evasion","domain":"example.com"})",
        R"({"category":"EXPLICITO","domain":"example.com"})",
        R"({"category":"explicito","domain":"localhost"})",
        R"({"category":"explicito","domain":"a..b"})",
        R"({"category":"explicito","domain":".example.com"})",
        R"({"category":"explicito","domain":"ex_ample.com"})",
        R"({"category":"explicito","domain":")" + label64 + R"(.com"})",
        R"({"category":"explicito","domain":")" + long_name + R"("})",
        R"({"category":"explicito","domain":"..."})",
        R"({"category":"explicito"})",
        R"({})",
        R"({"category":"explicito","domain":"bad\u00e9.com"})",
        "not json",
        "{\"category\":\"explicito\",\"domain\":\"ex\xFF.com\"}",
    };
    for (const auto& body : refused) {
        auto a = call("POST", "/extension/event", {}, std::string_view(body));
        EXPECT_EQ(a.status, 400u) << body;
        EXPECT_EQ(a.body, R"({"error":"datos_invalidos"})") << body;
    }
    EXPECT_EQ(blocks_.size(), 2u);
}

TEST_F(LocalApiTest, WebPagesCannotRaiseBlockAlerts) {
    // Web pages, empty and "null" origins, and a differently cased extension scheme get the same
    // 404 as an unknown route, and no event is recorded.
    for (const char* origin : {"https://evil.example", "", "null", "Chrome-Extension://abc"}) {
        auto a = call("POST", "/extension/event", {{"Origin", origin}},
                      std::string_view(R"({"category":"explicito","domain":"example.com"})"));
        EXPECT_EQ(a.status, 404u) << origin;
        EXPECT_EQ(a.body, R"({"error":"no_encontrado"})");
    }
    EXPECT_TRUE(blocks_.empty());
    // The application itself may still report.
    EXPECT_EQ(call("POST", "/extension/event", {{"Origin", "korin://localhost"}},
                   std::string_view(R"({"category":"explicito","domain":"example.com"})"))
                  .status,
              200u);
}

TEST_F(LocalApiTest, ExtensionPolicyKeysInOrder) {
    Policy policy;
    // The allowlist is returned in the order given, not sorted, while the keys are alphabetical.
    policy.allowlist = {"z.example", "a.example"};
    policy.block_ads = false;
    dns_->replace_policy(policy);
    EXPECT_EQ(
        call("GET", "/extension/policy").body,
        R"({"allowlist":["z.example","a.example"],"blockAds":false,"configured":false,"level":1})");
    // level reports the effective level, with 0 shown as 1 (as in the first answer), and
    // configured follows the status.
    restart_with([](ProtectionStatus& s) {
        s.effective_level = 2;
        s.configured = true;
    });
    EXPECT_EQ(
        call("GET", "/extension/policy").body,
        R"({"allowlist":["z.example","a.example"],"blockAds":false,"configured":true,"level":2})");
}

}  // namespace
}  // namespace ks::localapi
