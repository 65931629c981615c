/*
 * Fetches the release manifest and then every category's list file it names. Each file's SHA-256
 * is checked, and the file must decompress, before anything is returned. Files are fetched in
 * category index order and the first failure returns its error, so the caller gets either all
 * files or none.
 */
#include "listsync/release_fetch.h"

#include <span>

#include "common/hex.h"
#include "common/json_reader.h"
#include "lists/gunzip.h"
#include "listsync/feed_address.h"
#include "net/request_checks.h"
#include "platform/sha256.h"

namespace ks::listsync {
namespace {

/// The whole body of a GET, whatever the status: the checks that follow judge the content.
Result<std::string> get_body(const HttpsClient& client, std::string url, std::size_t cap) {
    HttpRequest request;
    request.url = std::move(url);
    KS_TRY_ASSIGN(auto response, client.request(std::move(request)));
    // The client's own cap bounds memory; this one holds the smaller limit of a manifest.
    if (response.body.size() > cap) return fail(kTooLargeText);
    return std::move(response.body);
}

}  // namespace

std::string sha256_hex(std::string_view bytes) {
    const auto digest = platform::sha256(std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    // Produces lower-case hex, which is compared byte for byte with the manifest's digest text, so
    // a digest written in upper case never matches.
    return hex_lower(digest);
}

Result<Manifest> fetch_manifest(const HttpsClient& client, const std::string& base) {
    KS_TRY_ASSIGN(auto body, get_body(client, manifest_address(base), kMaxManifestBytes));
    auto manifest = json::read_whole(body, deserialize_manifest);
    if (!manifest) return net::decode_error(std::move(manifest).error());
    return manifest;
}

Result<const FileRef*> file_ref(const Manifest& manifest, Category category) {
    // The allowlist category comes from the manifest's separate allow entry. Every other category
    // is looked up by its name in lists.
    if (category == Category::permitidos) return &manifest.allow;
    if (auto it = manifest.lists.find(std::string(category_name(category)));
        it != manifest.lists.end()) {
        return &it->second;
    }
    return fail("falta una lista en el manifiesto");
}

Result<std::vector<ListFile>> download_release(const HttpsClient& client, const std::string& base,
                                               const Manifest& manifest) {
    std::vector<ListFile> files;
    for (std::size_t i = 0; i < kCategoryCount; ++i) {
        const auto category = static_cast<Category>(i);
        const std::string name(category_name(category));
        // ref points into manifest, so it stays valid only while manifest does.
        KS_TRY_ASSIGN(auto found, file_ref(manifest, category));
        const FileRef* ref = found;
        KS_TRY_ASSIGN(auto address, list_file_address(base, ref->path));
        KS_TRY_ASSIGN(auto bytes, get_body(client, std::move(address), kMaxListFileBytes));
        // The digest is checked first, so decompression runs only on bytes matching the manifest.
        // gunzip_list then checks the trailer's CRC-32 and length, the decompressed size cap and
        // UTF-8 validity.
        if (sha256_hex(bytes) != ref->sha256) {
            return fail("la lista " + name + " no coincide con su SHA-256");
        }
        // Decoded only as a check; the text is dropped at once.
        KS_TRY(gunzip_list(std::span<const std::uint8_t>(
            reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())));
        files.push_back(ListFile{category, std::move(bytes)});
    }
    return files;
}

}  // namespace ks::listsync
