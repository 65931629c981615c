/*
 * Binds the three management commands to real machine objects. with_machine creates those objects,
 * fills a HostEnv of borrowed pointers and callbacks, runs the command and flushes the output.
 */
#include "host/host_wiring.h"

#include <chrono>
#include <iostream>
#include <ostream>
#include <string>
#include <thread>

#include "device/tamper_report.h"
#include "host/host_commands.h"
#include "host/host_protection.h"
#include "store/data_dir.h"

namespace ks {

namespace {

// Runs one command on the machine's pieces, each made only for the command's life.
template <class Command>
Result<void> with_machine(std::ostream& out, Command command) {
    auto scm = platform::make_service_control_manager();
    auto processes = platform::make_processes();
    auto registry = platform::open_machine_registry();
    auto adapters = platform::open_adapter_table();
    // Built after the registry and adapter table it refers to, and destroyed before them through
    // the reverse destruction order of locals.
    auto protection = make_host_protection(*registry, *adapters);
    HostEnv env;
    env.scm = scm.get();
    env.processes = processes.get();
    env.protection = protection.get();
    env.data_dir = [] { return data_dir(); };
    env.now = [] { return std::chrono::system_clock::now(); };
    env.sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
    env.report_tamper_now = [](const std::string& type) { device::report_tamper_now(type); };
    env.out = &out;
    // Diagnostics always go to standard error, whatever stream the caller gave for success lines.
    env.err = &std::cerr;
    auto result = command(env);
    // Flushed on failure too, so lines written before an error reach the output ahead of the
    // caller's error message.
    out.flush();
    return result;
}

}  // namespace

Result<void> command_install(std::ostream& out) {
    return with_machine(out, install_command);
}

Result<void> command_stop(std::ostream& out) {
    return with_machine(out, stop_command);
}

Result<void> command_uninstall(std::ostream& out) {
    return with_machine(out, uninstall_command);
}

}  // namespace ks
