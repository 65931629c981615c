// The HTTP facility's cookie jar: shared by every request, kept across runs in one owner-only
// file, rewritten atomically after each exchange.
#pragma once

#include <curl/curl.h>

#include <filesystem>
#include <mutex>

#include "common/result.h"

namespace ksd {

class CookieStore {
  public:
    /// Opens the jar at `file`, creating its folder (0700) and an empty file (0600) when missing.
    static ks::Result<std::unique_ptr<CookieStore>> open(const std::filesystem::path& file);
    ~CookieStore();
    CookieStore(const CookieStore&) = delete;
    CookieStore& operator=(const CookieStore&) = delete;

    /// Lets a transfer read and set cookies in this jar.
    void attach(CURL* handle);

    /// Writes the jar to its file.
    void save();

  private:
    explicit CookieStore(std::filesystem::path file);
    static void lock_cb(CURL*, curl_lock_data, curl_lock_access, void* user);
    static void unlock_cb(CURL*, curl_lock_data, void* user);

    std::filesystem::path file_;
    CURLSH* share_ = nullptr;
    std::mutex share_mutex_;
    std::mutex save_mutex_;
};

}  // namespace ksd
