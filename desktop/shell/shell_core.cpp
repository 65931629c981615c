#include "shell/shell_core.h"

#include <cstdio>
#include <cstdlib>

#include "core/constants.h"
#include "core/permissions.h"
#include "platform/paths.h"
#include "platform/platform.h"

namespace ksd {

void fatal_startup(const ks::Error& error) {
    std::fprintf(stderr, "no se pudo iniciar Korin Selden: %s\n", error.full().c_str());
    std::fflush(stderr);
    std::_Exit(constants::kExitFatal);
}

ShellCore::ShellCore(const Configuration& config, std::vector<std::string> args, UiDispatcher& ui)
    : config_(config), args_(std::move(args)), ui_(ui) {}

ShellCore::~ShellCore() {
    // Stalled exchanges end at libcurl's next transfer callback (within about a second) and
    // their outcomes are dropped; the opener's calls to the system end by themselves.
    if (updater_) updater_->shutdown();
    if (http_) http_->shutdown();
    workers_.stop();
}

ks::Result<bool> ShellCore::build(ShellHooks hooks) {
    hooks_ = std::move(hooks);
    single_instance_ = std::make_unique<SingleInstance>(config_.identifier);
    auto first = single_instance_->acquire();
    if (!first) return std::move(first).error();
    if (!first.value()) {
        // Whether or not the record arrives, a second launch ends quietly with 0.
        if (auto sent = single_instance_->hand_over({platform::current_dir_text(), args_}); !sent)
            std::fprintf(stderr, "korin-selden: %s\n", sent.error().full().c_str());
        return false;
    }
    // Records reach the backend's callback on this (the user-interface) thread once its loop
    // runs, when every facility and the window exist.
    if (auto ok = single_instance_->listen([this](Handover record) { hooks_.handover(record); });
        !ok)
        return std::move(ok).error();

    updater_ = std::make_unique<Updater>(config_, ui_, workers_, ClientOptions{},
                                         platform::start_installer, hooks_.end_for_install);

    deep_link_ = std::make_unique<DeepLink>(config_.facilities.deep_link.schemes);
    deep_link_->apply_args(args_);  // no page exists yet: the start URL waits to be read

    opener_ = std::make_unique<Opener>(
        ui_, workers_,
        OpenerBackend{platform::open_with_default_handler, platform::reveal_in_folder});

    auto cookies = CookieStore::open(platform::user_data_dir() / config_.identifier / ".cookies");
    if (!cookies) return std::move(cookies).error();
    http_ = std::make_unique<HttpFetch>(config_.facilities.http, ui_, workers_,
                                        std::move(cookies).value(), ClientOptions{});

    // Every facility's commands into the one table, which must match the permission set.
    register_app_commands(commands_,
                          {config_.version, config_.product_name, config_.identifier,
                           config_.installer_type, hooks_.framework},
                          app_listeners_);
    register_event_commands(
        commands_, listeners_, config_.window.label,
        [this](const std::string& event, const nlohmann::json& payload) { emit(event, payload); });
    hooks_.register_window_commands(commands_);
    register_deep_link_commands(commands_, *deep_link_);
    register_opener_commands(commands_, *opener_);
    register_http_commands(commands_, *http_);
    register_updater_commands(commands_, *updater_);
    if (auto ok = check_command_table(commands_, granted_commands()); !ok)
        return std::move(ok).error();
    return true;
}

ks::Result<void> ShellCore::setup_step() {
    auto exe = platform::executable_path();
    if (!exe) return std::move(exe).error();
    for (const auto& scheme : config_.facilities.deep_link.schemes)
        if (auto ok = platform::register_url_scheme(scheme, exe.value()); !ok) return ok;
    return {};
}

void ShellCore::on_handover(const Handover& record) {
    if (auto urls = deep_link_->apply_args(record.args)) emit(kNewUrlEvent, *urls);
}

void ShellCore::emit(const std::string& event, const nlohmann::json& payload) {
    if (!listeners_.has_listeners(event) || !is_own_origin(hooks_.page_origin())) return;
    hooks_.deliver(event, payload);
}

void ShellCore::dispatch(const std::string& origin, std::string_view text, Reply reply) {
    auto message = parse_bridge_message(text);
    if (!message) return reply(std::move(message).error());
    commands_.dispatch({std::string(constants::kMainWindow), origin}, message.value(),
                       std::move(reply));
}

void ShellCore::page_committed() {
    listeners_.clear();
    app_listeners_.clear();
}

}  // namespace ksd
