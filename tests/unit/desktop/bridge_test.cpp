// The bridge's command table: its agreement with the permission set, routing and refusals, and
// the opener's handling of navigations that leave the window.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/command_table.h"
#include "core/constants.h"
#include "facilities/opener/opener.h"

namespace ksd {
namespace {

using nlohmann::json;

// Every handler answers with its own command name, so a routed call shows which handler ran. The
// lambda keeps the string_view, which stays valid because the callers pass string literals.
CommandTable table_of(std::initializer_list<std::string_view> names) {
    CommandTable table;
    for (const auto name : names)
        table.add_sync(name, [name](const json&, const Caller&) {
            return ks::Result<json>(json(std::string(name)));
        });
    return table;
}

TEST(CommandTable, MustMatchThePermissionSetExactly) {
    constexpr std::array<std::string_view, 2> granted = {"app.version", "opener.open_url"};
    struct Case {
        std::vector<std::string_view> registered;
        // A case registers its names in order, duplicates included. `problem` is text that must
        // appear somewhere in the error message.
        const char* problem;  // nullptr: consistent
    } cases[] = {
        {{"app.version", "opener.open_url"}, nullptr},
        {{"app.version"}, "permitido sin función: opener.open_url"},
        {{"app.version", "opener.open_url", "window.close"}, "función sin permiso: window.close"},
        {{"app.version", "opener.open_url", "app.version"}, "registrado dos veces: app.version"},
    };
    for (const auto& c : cases) {
        CommandTable table;
        for (const auto name : c.registered)
            table.add_sync(name,
                           [](const json&, const Caller&) { return ks::Result<json>(json()); });
        // Each failing case shows one kind of mismatch between handlers and grants: a grant with
        // no handler, a handler with no grant, and a name registered twice.
        const auto checked = check_command_table(table, granted);
        if (!c.problem) {
            // gtest builds the streamed message only when the expectation fails, so error() is
            // read only from a failed result.
            EXPECT_TRUE(checked.ok()) << checked.error().full();
            continue;
        }
        ASSERT_FALSE(checked.ok());
        // The expected problem is matched as a substring, so the message may carry more text
        // around it.
        EXPECT_NE(checked.error().message().find(c.problem), std::string::npos)
            << checked.error().message();
    }
}

// A call is answered only when three things hold: the origin is constants::kOrigin, the command
// has a handler, and the command is granted. Every refusal has the same text, so a page cannot
// tell a missing handler from a missing grant or a foreign origin.
TEST(CommandTable, RoutesGrantedCommandsOfOwnPagesOnly) {
    // "window.close" has a handler here but no grant; "app.name" a grant but no handler.
    const auto table = table_of({"app.version", "window.close"});
    const std::string own(constants::kOrigin);
    struct Case {
        std::string origin;
        const char* command;
        ks::Result<json> answer;
    } cases[] = {
        {own, "app.version", json("app.version")},
        {own, "window.close", ks::fail("comando no permitido: window.close")},
        {own, "app.name", ks::fail("comando no permitido: app.name")},
        {"https://evil.com", "app.version", ks::fail("comando no permitido: app.version")},
        {"null", "app.version", ks::fail("comando no permitido: app.version")},
    };
    for (const auto& c : cases) {
        std::optional<ks::Result<json>> got;
        // The caller is {"main", origin}. For these sync handlers the callback runs before
        // dispatch returns, which is why `got` is checked at once without running any queue.
        table.dispatch({"main", c.origin}, {c.command, json::object()},
                       [&](ks::Result<json> answer) { got = std::move(answer); });
        ASSERT_TRUE(got) << c.command;
        // The ok flags are compared first, so value() or error() is read only on the side both
        // results share.
        ASSERT_EQ(got->ok(), c.answer.ok()) << c.origin << " " << c.command;
        if (c.answer.ok())
            EXPECT_EQ(got->value(), c.answer.value());
        else
            EXPECT_EQ(got->error().message(), c.answer.error().message());
    }
}

// parse_bridge_message needs a JSON object with a string "command". When "args" is missing, or is
// not an object as in [1], args becomes {}. A numeric command, a top-level array and text that is
// not JSON all give the one message "mensaje no válido".
TEST(CommandTable, MessagesFromThePage) {
    struct Case {
        const char* text;
        const char* command;  // nullptr: "mensaje no válido"
        json args;
    } cases[] = {
        {R"({"command":"app.version","args":{"a":1}})", "app.version", {{"a", 1}}},
        {R"({"command":"app.version"})", "app.version", json::object()},
        {R"({"command":"app.version","args":[1]})", "app.version", json::object()},
        {R"({"command":7})", nullptr, {}},
        {R"(["app.version"])", nullptr, {}},
        {"{no json", nullptr, {}},
    };
    for (const auto& c : cases) {
        const auto message = parse_bridge_message(c.text);
        if (!c.command) {
            ASSERT_FALSE(message.ok()) << c.text;
            EXPECT_EQ(message.error().message(), "mensaje no válido");
            continue;
        }
        ASSERT_TRUE(message.ok()) << c.text;
        EXPECT_EQ(message.value().command, c.command);
        EXPECT_EQ(message.value().args, c.args);
    }
}

// Runs each posted task at once on the posting thread, so any work posted to the UI is done before
// the call that posted it returns.
struct InlineUi final : UiDispatcher {
    void post(std::function<void()> task) override { task(); }
};

TEST(Opener, MailAndPhoneNavigationsLeaveTheWindow) {
    InlineUi ui;
    WorkerPool workers(1);
    std::vector<std::string> opened;
    // The first function records each URL it is asked to open and reports success, so the test can
    // see which navigations reach it.
    Opener opener(ui, workers,
                  {[&](const std::string& url) {
                       opened.push_back(url);
                       return ks::Result<void>();
                   },
                   nullptr});
    struct Case {
        const char* url;
        bool leaves;
    } cases[] = {
        {"mailto:ana@example.org?subject=Hola", true},
        {"MAILTO:ana@example.org", true},
        {"tel:+34600111222", true},
        {"korin://localhost/index.html", false},
        {"https://example.org/", false},
        {"javascript:alert(1)", false},
        {"", false},
    };
    for (const auto& c : cases) {
        // The scheme check ignores case ("MAILTO:" leaves). Of these URLs, only mailto and tel
        // leave the window; the app's own scheme, https, javascript and the empty string stay.
        EXPECT_EQ(Opener::leaves_window(c.url), c.leaves) << c.url;
        // Every URL goes to open_navigation, including those that stay, so the expected list also
        // proves the others are never passed on.
        opener.open_navigation(c.url);
    }
    EXPECT_EQ(opened, (std::vector<std::string>{"mailto:ana@example.org?subject=Hola",
                                                "mailto:ana@example.org", "tel:+34600111222"}));
}

}  // namespace
}  // namespace ksd
