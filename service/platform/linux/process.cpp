// Processes on the stand-in: a real child started by full path, arguments passed as they are
// (no command-line quoting is needed where argv is kept), waited for without a time limit.
#include "platform/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/linux/standin_service_manager.h"

extern char** environ;

namespace ks::platform {

namespace {

class StandinProcesses final : public Processes {
  public:
    Result<std::uint32_t> run_and_wait(const std::filesystem::path& program,
                                       const std::vector<std::string>& args) override {
        std::vector<std::string> argv_text;
        argv_text.push_back(program.string());
        argv_text.insert(argv_text.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& text : argv_text)
            argv.push_back(text.data());
        argv.push_back(nullptr);

        // The child gets no standard input of ours (CREATE_NO_WINDOW leaves it no console to
        // read from either); output and error are inherited.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        pid_t pid = 0;
        int err =
            posix_spawn(&pid, argv_text.front().c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (err != 0) return standin::os_error(standin::windows_code_for_errno(err));

        int status = 0;
        while (::waitpid(pid, &status, 0) < 0) {
            if (errno != EINTR) return standin::os_error(standin::windows_code_for_errno(errno));
        }
        if (WIFEXITED(status)) return static_cast<std::uint32_t>(WEXITSTATUS(status));
        // Ended by a signal: the code a Windows program killed by TerminateProcess(…, 1) shows.
        return std::uint32_t{1};
    }

    std::uint32_t current_process_id() override { return static_cast<std::uint32_t>(::getpid()); }

    Result<std::filesystem::path> current_executable() override {
        std::error_code ec;
        auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (ec) return standin::os_error(standin::windows_code_for_errno(ec.value()));
        return path;
    }

    std::filesystem::path system_folder() override {
        return standin::root() / "Windows" / "System32";
    }
};

}  // namespace

std::unique_ptr<Processes> make_processes() {
    return std::make_unique<StandinProcesses>();
}

}  // namespace ks::platform
