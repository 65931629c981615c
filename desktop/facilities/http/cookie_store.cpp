/*
 * Keeps the HTTP facility's cookies in one libcurl share that every attached transfer reads and
 * writes. open loads the share from its file and save writes it back whole, each through a
 * throwaway handle attached to the share. The share's lock callbacks let transfers on different
 * threads use it through one mutex.
 */
#include "facilities/http/cookie_store.h"

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "platform/files.h"

namespace ksd {

// The share hands `this` back to lock_cb and unlock_cb as their user pointer; only cookie data is
// shared.
CookieStore::CookieStore(std::filesystem::path file) : file_(std::move(file)) {
    share_ = curl_share_init();
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, lock_cb);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, unlock_cb);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
}

CookieStore::~CookieStore() {
    curl_share_cleanup(share_);
}

// Every kind of data and every access mode takes the same mutex, so shared access is taken
// exclusively too.
void CookieStore::lock_cb(CURL*, curl_lock_data, curl_lock_access, void* user) {
    static_cast<CookieStore*>(user)->share_mutex_.lock();
}
void CookieStore::unlock_cb(CURL*, curl_lock_data, void* user) {
    static_cast<CookieStore*>(user)->share_mutex_.unlock();
}

// A missing file is created empty first, so a first run reads no line and starts with an empty
// jar. Any failed step returns an error and no store.
ks::Result<std::unique_ptr<CookieStore>> CookieStore::open(const std::filesystem::path& file) {
    if (auto ok = platform::ensure_private_dir(file.parent_path()); !ok)
        return std::move(ok).error().context("almacén de cookies");
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) {
        if (auto ok = platform::write_file_atomic(file, {}, platform::FileAccess::owner_only); !ok)
            return std::move(ok).error().context("almacén de cookies");
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) return ks::fail("almacén de cookies: no se pudo leer " + file.string());
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    std::unique_ptr<CookieStore> store(new CookieStore(file));
    if (!store->share_) return ks::fail("almacén de cookies: no se pudo iniciar");
    // Loading goes through a throwaway handle attached to the share.
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> loader(curl_easy_init(), curl_easy_cleanup);
    if (!loader) return ks::fail("almacén de cookies: no se pudo iniciar");
    // Attached before loading, so each COOKIELIST line lands in the share and outlives the loader.
    store->attach(loader.get());
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        // HttpOnly cookies are written with a "#HttpOnly_" prefix; other '#' lines are comments.
        const bool comment =
            !line.empty() && line.front() == '#' && line.rfind("#HttpOnly_", 0) != 0;
        if (!line.empty() && !comment)
            curl_easy_setopt(loader.get(), CURLOPT_COOKIELIST, line.c_str());
        // A last line without a newline ends at text.size(), which moves start past the end and
        // stops the loop.
        start = end + 1;
    }
    return store;
}

void CookieStore::attach(CURL* handle) {
    curl_easy_setopt(handle, CURLOPT_SHARE, share_);
    curl_easy_setopt(handle, CURLOPT_COOKIEFILE, "");  // enables the engine without a file
}

void CookieStore::save() {
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> reader(curl_easy_init(), curl_easy_cleanup);
    if (!reader) return;
    attach(reader.get());
    curl_slist* list = nullptr;
    // Attached to the share, this handle lists the cookies of every transfer. When the list cannot
    // be read, the file stays as it was.
    if (curl_easy_getinfo(reader.get(), CURLINFO_COOKIELIST, &list) != CURLE_OK) return;
    std::string text = "# Netscape HTTP Cookie File\n";
    for (auto* item = list; item; item = item->next)
        text += std::string(item->data) + "\n";
    curl_slist_free_all(list);
    std::lock_guard lock(save_mutex_);
    // A failed write keeps the previous file; the cookies stay in memory for this run.
    (void)platform::write_file_atomic(file_, text, platform::FileAccess::owner_only);
}

}  // namespace ksd
