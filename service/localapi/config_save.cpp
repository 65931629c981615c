/*
 * Writes the config's JSON to config.tmp, created with mode 0600, and flushes it to disk. Only
 * after closing it does it rename the file over config.json, so readers see either the old file or
 * the complete new one.
 */
#include "localapi/config_save.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/system_error.h"

namespace ks::localapi {

Result<void> save_config(const std::filesystem::path& data_dir, const Config& config) {
    std::error_code ec;
    std::filesystem::create_directories(data_dir, ec);
    if (ec) return platform::native_error(ec.value());

    const auto tmp = data_dir / "config.tmp";
    const auto final_path = data_dir / "config.json";
    const std::string text = config_to_json(config);
    // O_TRUNC empties any temp file left behind by an earlier attempt; the mode applies only when
    // the file is created.
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return platform::native_error(errno);
    std::size_t done = 0;
    // write may store fewer bytes than asked, so the loop advances by n until everything is
    // written; EINTR retries the same chunk.
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            // errno is saved first because close may overwrite it.
            const int err = errno;
            ::close(fd);
            return platform::native_error(err);
        }
        done += static_cast<std::size_t>(n);
    }
    // Flushing before the rename means config.json never points to contents that have not reached
    // the disk.
    if (::fsync(fd) != 0) {
        const int err = errno;
        ::close(fd);
        return platform::native_error(err);
    }
    if (::close(fd) != 0) return platform::native_error(errno);
    if (::rename(tmp.c_str(), final_path.c_str()) != 0) return platform::native_error(errno);
    return {};
}

}  // namespace ks::localapi
