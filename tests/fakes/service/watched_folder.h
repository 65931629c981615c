// The would-be data folder of a run that has none, watched. For the object's life the process's
// default data folder (KS_DATA_DIR) and its working folder are one fresh temporary folder holding
// only a config.json, so anything that falls back to the default folder or to a path relative to
// the working folder (an empty folder path joined with a file's name) and writes or removes
// something shows in entries().
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "fakes/service/temp_dir.h"

namespace ks::test {

class WatchedFolder {
  public:
    WatchedFolder() : working_(std::filesystem::current_path()) {
        if (const char* set = std::getenv("KS_DATA_DIR")) data_dir_ = set;
        dir_.write("config.json", kBait);
        ::setenv("KS_DATA_DIR", dir_.path().c_str(), 1);
        std::filesystem::current_path(dir_.path());
    }
    ~WatchedFolder() {
        std::filesystem::current_path(working_);
        if (data_dir_)
            ::setenv("KS_DATA_DIR", data_dir_->c_str(), 1);
        else
            ::unsetenv("KS_DATA_DIR");
    }
    WatchedFolder(const WatchedFolder&) = delete;
    WatchedFolder& operator=(const WatchedFolder&) = delete;

    /// Every entry below the folder by its relative path, with a regular file's content ("" for
    /// anything else).
    std::map<std::string, std::string> entries() const {
        std::map<std::string, std::string> out;
        for (const auto& e : std::filesystem::recursive_directory_iterator(dir_.path())) {
            const auto name = e.path().lexically_relative(dir_.path()).generic_string();
            out[name] = e.is_regular_file() && !e.is_symlink() ? dir_.read(name) : "";
        }
        return out;
    }

    /// entries() as the folder was made.
    static std::map<std::string, std::string> as_made() { return {{"config.json", kBait}}; }

  private:
    static constexpr const char* kBait =
        R"({"apiUrl":"https://fuera.test/","deviceToken":"ksd_ajeno","deviceId":99})";

    TempDir dir_;
    std::filesystem::path working_;
    std::optional<std::string> data_dir_;
};

}  // namespace ks::test
