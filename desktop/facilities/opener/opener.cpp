/*
 * Passes URLs and file paths from the page to the system through the injected backend. open_url
 * checks the opener's scope and opens synchronously. open_navigation handles the mail and phone
 * targets the window will not load. reveal runs the file manager call on a worker and posts the
 * answer back.
 */
#include "facilities/opener/opener.h"

#include <cstdio>

#include "core/permissions.h"
#include "core/reveal.h"
#include "core/url.h"

namespace ksd {

Opener::Opener(UiDispatcher& ui, WorkerPool& workers, OpenerBackend backend)
    : ui_(ui), workers_(workers), backend_(std::move(backend)) {}

ks::Result<void> Opener::open_url(std::string_view url) {
    if (auto ok = check_opener_scope(url); !ok) return ok;
    return backend_.open_with_default_handler(std::string(url));
}

bool Opener::leaves_window(std::string_view url) {
    const auto parsed = parse_url(url);
    // A URL that does not parse counts as staying in the window.
    return parsed && (parsed->scheme == "mailto" || parsed->scheme == "tel");
}

void Opener::open_navigation(std::string_view url) {
    if (!leaves_window(url)) return;
    // The parsed and reserialized form is what reaches open_url's scope check and the handler.
    if (auto ok = open_url(parse_url(url)->serialize()); !ok)
        std::fprintf(stderr, "korin-selden: %s\n", ok.error().full().c_str());
}

void Opener::reveal(std::string_view path, std::function<void(ks::Result<void>)> done) {
    auto target = reveal_target(path);
    // A refused path answers at once on the calling thread, without a worker.
    if (!target) return done(std::move(target).error());
    // The file manager's bus call may take seconds; the page is answered when it is done.
    workers_.submit([this, target = std::move(target).value(), done = std::move(done)] {
        auto shown = backend_.reveal_in_folder(target.item, target.folder);
        // The result moves to the user-interface thread, where done runs.
        ui_.post([done, shown = std::move(shown)]() mutable { done(std::move(shown)); });
    });
}

void register_opener_commands(CommandTable& table, Opener& opener) {
    using nlohmann::json;
    table.add_sync("opener.open_url",
                   [&opener](const json& args, const Caller&) -> ks::Result<json> {
                       auto url = text_arg(args, "url");
                       if (!url) return std::move(url).error();
                       // A successful open answers null; a scope or handler failure answers its
                       // error.
                       if (auto ok = opener.open_url(url.value()); !ok)
                           return std::move(ok).error();
                       return json(nullptr);
                   });
    table.add("opener.reveal_item_in_dir", [&opener](const json& args, const Caller&, Reply reply) {
        auto path = text_arg(args, "path");
        if (!path) return reply(std::move(path).error());
        opener.reveal(path.value(), [reply = std::move(reply)](ks::Result<void> shown) {
            reply(shown ? ks::Result<json>(json(nullptr))
                        : ks::Result<json>(std::move(shown).error()));
        });
    });
}

}  // namespace ksd
