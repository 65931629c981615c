// The HTTP-fetch facility through its bridge commands, against local HTTPS servers on loopback:
// one call answers the whole response, bytes intact; the scope is checked before sending and
// on every redirect hop; the Origin rules; cancelling by the page's id; refusals of bad calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bridge/command_table.h"
#include "core/base64.h"
#include "facilities/http/fetch.h"
#include "fakes/service/fake_https_server.h"
#include "fakes/service/test_ca.h"
#include "unit/desktop/queue_ui.h"

namespace ksd {
namespace {

using ks::test::FakeHttpsServer;
using ks::test::FakeReply;
using ks::test::LoggedRequest;
using nlohmann::json;
using test::QueueUi;

// A local HTTPS server whose answers are set per path; it logs every request it gets.
class Server {
  public:
    using Route = std::function<FakeReply(const LoggedRequest&)>;

    // The server calls answer() for every request. The lambda captures `this`, so mutex_ and
    // routes_ must exist before server_ starts, which their declaration order gives.
    explicit Server(const ks::test::TestCa& ca)
        : server_(
              ca, [this](const LoggedRequest& r) { return answer(r); }, 2) {}

    // base has no trailing slash, so tests append paths beginning with "/".
    std::string base() const { return "https://127.0.0.1:" + std::to_string(server_.port()); }
    void route(const std::string& path, Route route) {
        // The mutex guards routes_ against answer(), which reads it when a request comes in.
        std::lock_guard lock(mutex_);
        routes_[path] = std::move(route);
    }
    void route(const std::string& path, int status,
               std::vector<std::pair<std::string, std::string>> headers = {},
               std::string body = {}) {
        route(path, [reply = FakeReply{status, std::move(headers), std::move(body), false}](
                        const LoggedRequest&) { return reply; });
    }
    std::vector<LoggedRequest> requests() const { return server_.requests(); }

  private:
    // Routes are keyed by path without the query, so "/eco?a=1" uses the "/eco" route. The route
    // is copied under the lock and called outside it, so a hanging route never holds the lock
    // against route().
    FakeReply answer(const LoggedRequest& request) {
        Route route;
        {
            std::lock_guard lock(mutex_);
            const auto it = routes_.find(request.target.substr(0, request.target.find('?')));
            if (it != routes_.end()) route = it->second;
        }
        // Paths with no route get a 404.
        if (!route) return FakeReply{404, {}, "no encontrado", false};
        return route(request);
    }

    std::mutex mutex_;
    std::map<std::string, Route> routes_;
    FakeHttpsServer server_;  // last: stopped before the routes go
};

// The value of a logged request's header (any case), or "<ninguna>".
std::string header(const LoggedRequest& request, std::string_view name) {
    // The cast to unsigned char keeps tolower defined for bytes above 127.
    const auto lower = [](char c) { return std::tolower(static_cast<unsigned char>(c)); };
    for (const auto& [n, v] : request.headers)
        if (n.size() == name.size() &&
            std::equal(n.begin(), n.end(), name.begin(),
                       [&](char a, char b) { return lower(a) == lower(b); }))
            return v;
    return "<ninguna>";
}

// Headers as the page sends them: [[name, value], ...].
json pairs(std::initializer_list<std::pair<std::string, std::string>> headers) {
    json out = json::array();
    for (const auto& [name, value] : headers)
        out.push_back(json::array({name, value}));
    return out;
}

class HttpFetchTest : public ::testing::Test {
  protected:
    HttpFetchTest() { reset(trusting()); }

    // The client trusts the test CA's file, so TLS to the fake servers succeeds; without it the
    // handshake fails.
    ClientOptions trusting() const {
        ClientOptions options;
        options.ca_file = ca_.ca_file();
        return options;
    }

    // A facility whose scope is the inside server, as the account server's is in the program.
    void reset(ClientOptions options, std::string scope = {}) {
        // The table is emptied first because its handlers were registered against the old
        // facility. The old facility is also destroyed before the new one is built.
        table_ = CommandTable{};
        http_.reset();
        http_ =
            std::make_unique<HttpFetch>(HttpSettings{scope.empty() ? inside_.base() + "/*" : scope},
                                        ui_, workers_, nullptr, std::move(options));
        register_http_commands(table_, *http_);
    }

    // Sends one page call and answers what the page would get.
    ks::Result<json> call(const std::string& command, const json& args) {
        std::optional<ks::Result<json>> answer;
        table_.dispatch(Caller{"main", "korin://localhost"}, BridgeMessage{command, args},
                        [&](ks::Result<json> r) { answer.emplace(std::move(r)); });
        EXPECT_TRUE(ui_.run_until([&] { return answer.has_value(); })) << command;
        if (!answer) return ks::fail("sin respuesta");
        return std::move(*answer);
    }

    // Starts a page call whose answer comes later, into `slot`.
    void start(const json& args, std::optional<ks::Result<json>>& slot) {
        table_.dispatch(Caller{"main", "korin://localhost"}, BridgeMessage{"http.fetch", args},
                        [&slot](ks::Result<json> r) { slot.emplace(std::move(r)); });
    }

    // A success becomes text that no expected error can match, so error comparisons also catch
    // calls that wrongly succeed.
    static std::string error_of(const ks::Result<json>& r) {
        return r.ok() ? "<sin error: " + r.value().dump() + ">" : r.error().full();
    }

    ks::test::TestCa ca_;
    Server inside_{ca_};
    Server outside_{ca_};  // another port: outside the scope
    QueueUi ui_;
    // Two workers let the going-away test have two requests started at once.
    WorkerPool workers_{2};
    CommandTable table_;
    std::unique_ptr<HttpFetch> http_;
};

TEST_F(HttpFetchTest, OneCallAnswersTheWholeResponseWithItsBytesIntact) {
    std::vector<std::uint8_t> bytes;
    // Each round is a permutation of 0–255, so every byte value appears 300 times across 76,800
    // bytes.
    for (int round = 0; round < 300; ++round)  // every byte value, past several read buffers
        for (int b = 0; b < 256; ++b)
            bytes.push_back(static_cast<std::uint8_t>(b ^ round));
    // The route answers with the request body reversed, so an answer equal to the reversed input
    // proves the bytes stayed intact in both directions.
    inside_.route("/eco", [](const LoggedRequest& r) {
        return FakeReply{201,
                         {{"X-Prueba", "uno"}, {"Content-Type", "application/octet-stream"}},
                         std::string(r.body.rbegin(), r.body.rend())};
    });
    // The lowercase "post" is sent as "POST", and the body travels as base64.
    const auto answer =
        call("http.fetch", {{"rid", 1},
                            {"method", "post"},
                            {"url", inside_.base() + "/eco?a=1"},
                            {"headers", pairs({{"Content-Type", "application/octet-stream"}})},
                            {"body", base64_encode(bytes)}});
    ASSERT_TRUE(answer.ok()) << error_of(answer);
    const auto& a = answer.value();
    EXPECT_EQ(a["status"], 201);
    // statusText comes from the status code, and url is the final URL with its query.
    EXPECT_EQ(a["statusText"], "Created");
    EXPECT_EQ(a["url"], inside_.base() + "/eco?a=1");
    // Response headers come back as [name, value] pairs.
    EXPECT_NE(std::find(a["headers"].begin(), a["headers"].end(), json{"X-Prueba", "uno"}),
              a["headers"].end())
        << a["headers"].dump();
    const auto body = base64_decode(a["body"].get<std::string>());
    ASSERT_TRUE(body);
    EXPECT_EQ(*body, std::vector<std::uint8_t>(bytes.rbegin(), bytes.rend()));

    // Exactly one request is sent, and its target keeps the query.
    const auto sent = inside_.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].target, "/eco?a=1");
    EXPECT_EQ(sent[0].body, std::string(bytes.begin(), bytes.end()));
    EXPECT_EQ(header(sent[0], "user-agent"), "korin-selden-http/0.7.0");
    // Once answered, the request no longer counts as in flight.
    EXPECT_EQ(http_->in_flight(), 0u);
}

TEST_F(HttpFetchTest, OriginIsThePagesUnlessTheCallAsksForNone) {
    inside_.route("/o", 204);
    struct Case {
        json extra;
        std::string origin;
    } cases[] = {
        {json::object(), "korin://localhost"},
        {{{"omitOrigin", false}}, "korin://localhost"},
        {{{"omitOrigin", true}}, "<ninguna>"},
        {{{"omitOrigin", true}, {"headers", pairs({{"Origin", "https://otro"}})}}, "<ninguna>"},
        {{{"headers", pairs({{"Origin", "https://otro"}})}}, "https://otro"},
        {{{"headers", pairs({{"Origin", ""}})}}, "<ninguna>"},  // an empty Origin is never sent
    };
    // Each call gets a fresh id.
    std::uint64_t rid = 10;
    for (const auto& c : cases) {
        json args = {{"rid", ++rid}, {"method", "GET"}, {"url", inside_.base() + "/o"}};
        // update() merges the case's extra arguments into the base call.
        args.update(c.extra);
        const auto answer = call("http.fetch", args);
        ASSERT_TRUE(answer.ok()) << error_of(answer);
        // back() is the request just sent by this call.
        EXPECT_EQ(header(inside_.requests().back(), "origin"), c.origin) << c.extra.dump();
    }
}

TEST_F(HttpFetchTest, ScopeIsCheckedBeforeSendingAndOnEveryRedirectHop) {
    inside_.route("/salir", 302, {{"Location", outside_.base() + "/robar"}});
    inside_.route("/salir-307", 307, {{"Location", outside_.base() + "/robar"}});
    inside_.route("/dentro", 301, {{"Location", "/destino"}});
    inside_.route("/destino", 200, {}, "llegada");
    outside_.route("/robar", 200, {}, "robado");
    const std::string host_only = "https://127.0.0.1";
    for (const auto& url :
         {outside_.base() + "/robar", host_only + "/x",
          "http://127.0.0.1:" + inside_.base().substr(host_only.size() + 1) + "/x",
          "https://user@" + inside_.base().substr(8) + "/x"}) {
        const auto answer = call("http.fetch", {{"rid", 1}, {"url", url}});
        // All four are refused with a message about the scope.
        EXPECT_NE(error_of(answer).find("alcance"), std::string::npos) << url;
    }
    // The inside server saw nothing, so the scope is checked before any connection is made.
    EXPECT_TRUE(inside_.requests().empty());
    // A 302 and a 307 lead out of scope. Each first hop reaches the inside server (two requests in
    // all), but the redirect is refused before anything reaches outside_.
    for (const auto* path : {"/salir", "/salir-307"}) {
        const auto answer =
            call("http.fetch", {{"rid", 2},
                                {"method", "POST"},
                                {"url", inside_.base() + path},
                                {"body", base64_encode(std::vector<std::uint8_t>{'x'})}});
        EXPECT_NE(error_of(answer).find("alcance"), std::string::npos) << path;
    }
    EXPECT_TRUE(outside_.requests().empty());
    EXPECT_EQ(inside_.requests().size(), 2u);

    // A relative Location inside the scope is resolved against the current URL and followed; url
    // reports the final address.
    const auto followed = call("http.fetch", {{"rid", 3}, {"url", inside_.base() + "/dentro"}});
    ASSERT_TRUE(followed.ok()) << error_of(followed);
    EXPECT_EQ(followed.value()["url"], inside_.base() + "/destino");
    EXPECT_EQ(base64_decode(followed.value()["body"].get<std::string>()),
              std::vector<std::uint8_t>({'l', 'l', 'e', 'g', 'a', 'd', 'a'}));
}

TEST_F(HttpFetchTest, CancelEndsTheRequestAndFreesItsId) {
    std::promise<void> arrived;
    std::once_flag once;
    // The route signals only its first arrival and never answers, keeping the request in flight.
    inside_.route("/colgado", [&](const LoggedRequest&) {
        std::call_once(once, [&] { arrived.set_value(); });
        FakeReply reply;
        reply.hang = true;  // read, never answered
        return reply;
    });
    inside_.route("/rapido", 200, {}, "ok");
    std::optional<ks::Result<json>> hung;
    start({{"rid", 7}, {"url", inside_.base() + "/colgado"}}, hung);
    // Waits until the server has the request, so id 7 is surely taken before the next call.
    ASSERT_EQ(arrived.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);

    // The id is taken while the request is in flight; nothing more is sent for it.
    const auto twice = call("http.fetch", {{"rid", 7}, {"url", inside_.base() + "/rapido"}});
    // A second call with a taken id is refused before sending: the server count stays at 1, and
    // the hanging call is untouched.
    EXPECT_EQ(error_of(twice), "ya hay una petición en curso con el id 7");
    EXPECT_EQ(inside_.requests().size(), 1u);
    EXPECT_FALSE(hung.has_value());

    // Cancelling answers null at once. The cancelled call's own answer comes through the UI queue,
    // which is why the queue is run.
    const auto cancelled = call("http.fetch_cancel", {{"rid", 7}});
    ASSERT_TRUE(cancelled.ok()) << error_of(cancelled);
    EXPECT_TRUE(cancelled.value().is_null());
    ASSERT_TRUE(ui_.run_until([&] { return hung.has_value(); }));
    EXPECT_EQ(error_of(*hung), "petición cancelada");
    EXPECT_EQ(http_->in_flight(), 0u);

    // Free again, and cancelling what is no longer in flight is no error.
    const auto again = call("http.fetch", {{"rid", 7}, {"url", inside_.base() + "/rapido"}});
    EXPECT_TRUE(again.ok()) << error_of(again);
    EXPECT_TRUE(call("http.fetch_cancel", {{"rid", 7}}).ok());
    EXPECT_TRUE(call("http.fetch_cancel", {{"rid", 12345}}).ok());
}

// Closing the application while a request hangs: the facility goes at once, no worker uses it
// afterwards, and the late outcome is dropped.
TEST_F(HttpFetchTest, GoingAwayCancelsWhatIsInFlight) {
    std::promise<void> arrived;
    std::once_flag once;
    inside_.route("/colgado", [&](const LoggedRequest&) {
        std::call_once(once, [&] { arrived.set_value(); });
        FakeReply reply;
        reply.hang = true;
        return reply;
    });
    std::optional<ks::Result<json>> hung, queued;
    // The first request hangs in the server; the second is started with another id while the first
    // still holds a worker.
    start({{"rid", 1}, {"url", inside_.base() + "/colgado"}}, hung);
    ASSERT_EQ(arrived.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    start({{"rid", 2}, {"url", inside_.base() + "/colgado"}}, queued);
    http_.reset();  // returns once both workers are done with it
    // Any late outcome would have been posted to the UI; draining the queue shows none reaches the
    // page.
    ui_.run_pending();
    EXPECT_FALSE(hung.has_value());
    EXPECT_FALSE(queued.has_value());
}

// rid must be a JSON integer: 1.5 and "1" count as missing, and 0 and negative numbers are refused
// with their value. A header value holding CR LF and a name or method with a space are refused,
// and omitOrigin must be a boolean.
TEST_F(HttpFetchTest, BadCallsAreRefusedBeforeAnythingIsSent) {
    inside_.route("/x", 200);
    const std::string url = inside_.base() + "/x";
    struct Case {
        json args;
        std::string error;
    } cases[] = {
        {{{"url", url}}, "falta el argumento rid"},
        {{{"rid", 0}, {"url", url}}, "id de petición no válido: 0"},
        {{{"rid", -3}, {"url", url}}, "id de petición no válido: -3"},
        {{{"rid", 1.5}, {"url", url}}, "falta el argumento rid"},
        {{{"rid", "1"}, {"url", url}}, "falta el argumento rid"},
        {{{"rid", 1}}, "falta la URL de la petición"},
        {{{"rid", 1}, {"url", url}, {"body", "no es base64!"}},
         "cuerpo no válido: base64 incorrecto"},
        {{{"rid", 1}, {"url", url}, {"body", 5}}, "cuerpo no válido"},
        {{{"rid", 1}, {"url", url}, {"headers", json::array({json::array({"a"})})}},
         "cabeceras no válidas"},
        {{{"rid", 1}, {"url", url}, {"headers", pairs({{"X-A", "b\r\nHost: otro"}})}},
         "cabecera no válida: X-A"},
        {{{"rid", 1}, {"url", url}, {"headers", pairs({{"X A", "b"}})}}, "cabecera no válida: X A"},
        {{{"rid", 1}, {"url", url}, {"method", "GE T"}}, "método HTTP no válido: GE T"},
        {{{"rid", 1}, {"url", url}, {"omitOrigin", "sí"}}, "omitOrigin no válido"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_of(call("http.fetch", c.args)), c.error) << c.args.dump();
    // fetch_cancel needs rid too.
    EXPECT_EQ(error_of(call("http.fetch_cancel", json::object())), "falta el argumento rid");
    // No refused call reached the server or stayed in flight.
    EXPECT_TRUE(inside_.requests().empty());
    EXPECT_EQ(http_->in_flight(), 0u);
}

TEST_F(HttpFetchTest, TransportFailuresAreNetworkErrors) {
    // No trust in the test CA: the TLS handshake fails.
    reset(ClientOptions{});
    inside_.route("/x", 200);
    const auto tls = call("http.fetch", {{"rid", 1}, {"url", inside_.base() + "/x"}});
    // rfind(prefix, 0) == 0 checks that the message begins with the prefix.
    EXPECT_EQ(error_of(tls).rfind("error de red: ", 0), 0u) << error_of(tls);
    // The handshake failed before any request was read, so the server logged nothing.
    EXPECT_TRUE(inside_.requests().empty());

    // A port where nothing listens any more.
    std::string closed;
    {
        // The server is destroyed at the end of the block, leaving its port closed. The scope is
        // set to that base so the scope check passes and the failure comes from the connection.
        Server gone(ca_);
        closed = gone.base();
    }
    reset(trusting(), closed + "/*");
    const auto refused = call("http.fetch", {{"rid", 2}, {"url", closed + "/x"}});
    EXPECT_EQ(error_of(refused).rfind("error de red: ", 0), 0u) << error_of(refused);
    EXPECT_EQ(http_->in_flight(), 0u);
}

}  // namespace
}  // namespace ksd
