#include "device/api_client.h"

#include <gtest/gtest.h>

#include "fakes/service/fake_https_server.h"

namespace ks::device {
namespace {

using test::FakeHttpsServer;
using test::Reply;
using test::TestCa;

class DeviceClientTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = std::filesystem::temp_directory_path() /
               ("ks-api-client-" + std::to_string(::getpid()));
        ca_ = new TestCa(TestCa::make(dir_));
    }
    static void TearDownTestSuite() {
        delete ca_;
        std::filesystem::remove_all(dir_);
    }
    net::FetchOptions options(std::chrono::milliseconds limit = std::chrono::seconds{10}) {
        net::FetchOptions o;
        o.total_timeout = limit;
        o.ca_file = ca_->ca_file.string();
        o.max_body_bytes = 4096;
        return o;
    }
    DeviceApiClient client(const std::string& url, const std::string& token = "ksd_abc",
                           std::chrono::milliseconds limit = std::chrono::seconds{10}) {
        auto made = DeviceApiClient::make(url, token, options(limit));
        EXPECT_TRUE(made.ok());
        return std::move(*made);
    }
    static inline std::filesystem::path dir_;
    static inline TestCa* ca_ = nullptr;
    FakeHttpsServer server_{*ca_};
};

TEST(CheckApiStatus, Table) {
    struct Case {
        long status;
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
        {300, false, false, "la API respondió 300"},
    };
    for (const auto& c : cases) {
        auto outcome = check_api_status(c.status);
        EXPECT_EQ(!outcome.has_value(), c.ok) << c.status;
        if (outcome) {
            EXPECT_EQ(outcome->unauthorized, c.unauthorized) << c.status;
            EXPECT_EQ(outcome->error.message(), c.text) << c.status;
        }
    }
}

TEST_F(DeviceClientTest, TrailingSlashesAreStrippedAndTheTokenIsSentLowerCaseHeader) {
    server_.on("/v1/device/heartbeat", Reply{200, "{}"});
    for (const std::string suffix : {"", "/", "//", "///"}) {
        auto c = client(server_.base_url() + suffix, "ksd_tok");
        EXPECT_EQ(c.base_url(), server_.base_url());
        auto r = c.post_json("/v1/device/heartbeat", R"({"a":1})");
        ASSERT_TRUE(std::holds_alternative<net::FetchResponse>(r));
    }
    auto log = server_.requests();
    ASSERT_EQ(log.size(), 4u);
    for (const auto& req : log) {
        EXPECT_EQ(req.method, "POST");
        EXPECT_EQ(req.target, "/v1/device/heartbeat");
        EXPECT_EQ(req.body, R"({"a":1})");
        EXPECT_EQ(req.header("authorization"), "Device ksd_tok");
        EXPECT_EQ(req.header("content-type"), "application/json");
        EXPECT_EQ(req.header("expect"), "");
        // The name goes out in lower case, exactly as the server expects it.
        bool lower = false;
        for (const auto& [name, value] : req.headers)
            lower |= name == "authorization";
        EXPECT_TRUE(lower);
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
        {server_.base_url() + "\r\nHost: evil", secret},
    };
    for (const auto& c : cases) {
        auto cl = client(c.url, c.token);
        auto r = cl.get("/v1/device/policy?since=0");
        auto* err = std::get_if<ApiError>(&r);
        ASSERT_NE(err, nullptr);
        EXPECT_FALSE(err->unauthorized);
        EXPECT_EQ(err->error.message(), net::kBadRequestText);
        EXPECT_EQ(err->error.full().find(secret), std::string::npos);
        EXPECT_EQ(err->error.full().find("evil"), std::string::npos);
    }
    EXPECT_TRUE(server_.requests().empty());
}

TEST_F(DeviceClientTest, TransportFailuresCarryTheClientsText) {
    server_.on("/hang", Reply::hanging());
    server_.on("/big", Reply{200, std::string(5000, 'x')});
    auto c = client(server_.base_url(), "ksd_a", std::chrono::milliseconds{300});
    auto hang = c.get("/hang");
    ASSERT_TRUE(std::holds_alternative<ApiError>(hang));
    EXPECT_EQ(std::get<ApiError>(hang).error.message(), net::kTimeoutText);
    auto big = c.get("/big");
    ASSERT_TRUE(std::holds_alternative<ApiError>(big));
    EXPECT_EQ(std::get<ApiError>(big).error.message(), net::kTooLargeText);
}

TEST_F(DeviceClientTest, AServerOutsideTheGivenCaIsRefused) {
    server_.on("/v1/device/policy", Reply{200, "{}"});
    TestCa other = TestCa::make(dir_ / "other");
    net::FetchOptions o = options();
    o.ca_file = other.ca_file.string();
    auto made = DeviceApiClient::make(server_.base_url(), "ksd_a", o);
    ASSERT_TRUE(made.ok());
    auto r = made->get("/v1/device/policy");
    ASSERT_TRUE(std::holds_alternative<ApiError>(r));
    EXPECT_TRUE(server_.requests().empty());
}

}  // namespace
}  // namespace ks::device
