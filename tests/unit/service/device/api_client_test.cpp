/*
 * Tests the device API client against a local HTTPS server that is scripted per path, trusted
 * through a test CA, and logs every request it receives. The checks cover the status table the
 * device jobs rely on, the normalized base link and headers, the refusal of control characters
 * before any connection, and that redirects are returned rather than followed.
 */
#include "device/api_client.h"

#include <gtest/gtest.h>

#include "fakes/service/scripted_https_server.h"

namespace ks::device {
namespace {

using test::Reply;
using test::ScriptedHttpsServer;
using test::TestCa;

class DeviceClientTest : public ::testing::Test {
  protected:
    // Options start from the device defaults, trust only the test CA and cap response bodies at
    // 4096 bytes.
    HttpClientOptions options(std::chrono::milliseconds limit = std::chrono::seconds{10}) {
        HttpClientOptions o = device_client_options();
        o.total_timeout = limit;
        o.ca_file = ca_.ca_file();
        o.max_response_bytes = 4096;
        return o;
    }
    // Builds a client linked with the given url and token.
    DeviceApiClient client(const std::string& url, const std::string& token = "ksd_abc",
                           std::chrono::milliseconds limit = std::chrono::seconds{10}) {
        auto made = DeviceApiClient::make(Config{url, token, std::nullopt, ""}, options(limit));
        EXPECT_TRUE(made.ok());
        return std::move(*made);
    }
    TestCa ca_;
    ScriptedHttpsServer server_{ca_};
};

// Only 2xx codes and 304 succeed. 401 alone is marked unauthorized, and every other code,
// including 199 and 302, is reported with its number.
TEST(CheckApiStatus, Table) {
    struct Case {
        int status;
        bool ok;
        bool unauthorized;
        const char* text;
    } cases[] = {
        {200, true, false, ""},
        {204, true, false, ""},
        {299, true, false, ""},
        {304, true, false, ""},
        {401, false, true, "el dispositivo fue retirado o su token no es válido"},
        {404, false, false, "la API respondió 404"},
        {500, false, false, "la API respondió 500"},
        {199, false, false, "la API respondió 199"},
        {302, false, false, "la API respondió 302"},
    };
    for (const auto& c : cases) {
        auto outcome = check_api_status(c.status);
        EXPECT_EQ(outcome.ok(), c.ok) << c.status;
        if (!outcome) {
            EXPECT_EQ(is_unauthorized(outcome.error()), c.unauthorized) << c.status;
            EXPECT_EQ(outcome.error().message(), c.text) << c.status;
        }
    }
}

TEST_F(DeviceClientTest, TrailingSlashesAreStrippedAndTheTokenGoesInALowerCaseHeader) {
    server_.on("/v1/device/heartbeat", Reply{200, "{}"});
    // Any count of trailing slashes is dropped from the base link, so all four clients report the
    // same base and reach the same target.
    for (const std::string suffix : {"", "/", "//", "///"}) {
        auto c = client(server_.base_url() + suffix, "ksd_tok");
        EXPECT_EQ(c.base_url(), server_.base_url());
        auto r = c.post_json("/v1/device/heartbeat", R"({"a":1})");
        ASSERT_TRUE(r.ok());
    }
    auto log = server_.requests();
    ASSERT_EQ(log.size(), 4u);
    for (const auto& req : log) {
        EXPECT_EQ(req.method, "POST");
        EXPECT_EQ(req.target, "/v1/device/heartbeat");
        EXPECT_EQ(req.body, R"({"a":1})");
        EXPECT_EQ(test::header_of(req, "content-type"), "application/json");
        EXPECT_EQ(test::header_of(req, "expect"), "");
        bool exact = false;
        // The name is compared byte for byte, so the header must be sent as lower-case
        // authorization with the Device scheme.
        for (const auto& [name, value] : req.headers) {
            exact |= name == "authorization" && value == "Device ksd_tok";
        }
        EXPECT_TRUE(exact);
    }
}

TEST_F(DeviceClientTest, ControlCharactersInTheLinkAreRefusedBeforeAnythingIsSent) {
    server_.on("/v1/device/policy", Reply{200, "{}"});
    const std::string secret = "ksd_secret";
    struct Case {
        std::string url;
        std::string token;
    } cases[] = {
        {server_.base_url(), secret + "\r\nx-evil: 1"},
        {server_.base_url(), secret + "\n"},
        {server_.base_url(), secret + "\t"},
        {server_.base_url(), secret + std::string(1, '\0') + "x"},
        {server_.base_url(), secret + "\x7f"},
        {server_.base_url() + "/v1\r\nx-evil: 1", secret},
    };
    // CR, LF, tab, NUL and DEL in the token, and CR LF in the link, all fail the same way. The
    // result is a plain invalid-request error, not an unauthorized one, and its full text contains
    // neither the token nor the injected header.
    for (const auto& c : cases) {
        auto cl = client(c.url, c.token);
        auto r = cl.get("/v1/device/policy?since=0");
        ASSERT_FALSE(r.ok());
        EXPECT_FALSE(is_unauthorized(r.error()));
        EXPECT_EQ(r.error().message(), "solicitud no válida");
        EXPECT_EQ(r.error().full().find(secret), std::string::npos);
        EXPECT_EQ(r.error().full().find("evil"), std::string::npos);
    }
    // An empty log shows that each refusal happened before any request reached the server.
    EXPECT_TRUE(server_.requests().empty());
}

// A 302 comes back as an ordinary response carrying its status, after one request;
// check_api_status is what turns such a status into an error.
TEST_F(DeviceClientTest, RedirectsAreNotFollowed) {
    server_.on("/v1/device/policy", Reply{302, ""});
    auto c = client(server_.base_url());
    auto r = c.get("/v1/device/policy?since=0");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->status, 302);
    EXPECT_EQ(server_.requests().size(), 1u);
}

}  // namespace
}  // namespace ks::device
