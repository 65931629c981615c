/*
 * Serves embedded web assets. requested_name turns a request URL into a decoded asset name.
 * resolve_asset tries that name and its fallbacks through find_asset's two-level hash lookup.
 * brotli_decode inflates the entry that is found, and content_type_for picks a type from the
 * name's extension. build_asset_seeds computes the per-bucket seeds that give every path its own
 * slot, and asset_hash must give the same values when the seeds are built and when they are looked
 * up.
 */
#include "core/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <numeric>

namespace ksd {
namespace {

// Returns -1 for any character that is not a hex digit, which requested_name uses to leave a
// malformed escape as literal text.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Copies `bytes` as UTF-8, replacing each invalid sequence with U+FFFD.
std::string sanitize_utf8(const std::string& bytes) {
    static constexpr std::string_view replacement = "\xEF\xBF\xBD";
    std::string out;
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        // The lead byte sets the sequence length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3,
        // 11110xxx is 4; a stray continuation byte or 0xF8 and above gives 0 and is invalid.
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        bool valid = len > 0 && i + len <= bytes.size();
        std::uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1Fu) : len == 3 ? (c & 0x0Fu) : (c & 0x07u);
        for (std::size_t k = 1; valid && k < len; ++k) {
            const auto cc = static_cast<unsigned char>(bytes[i + k]);
            valid = (cc >> 6) == 2;
            cp = (cp << 6) | (cc & 0x3Fu);
        }
        // Rejects overlong forms (C0 80 decodes to 0, below the 0x80 minimum for two bytes),
        // UTF-16 surrogates, and anything above U+10FFFF.
        if (valid && len > 1) {
            const std::uint32_t min[] = {0, 0, 0x80, 0x800, 0x10000};
            valid = cp >= min[len] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
        }
        if (valid) {
            out.append(bytes, i, len);
            i += len;
        } else {
            // Only one byte is consumed on failure, so the next byte is examined again: E2 41
            // becomes U+FFFD followed by "A".
            out += replacement;
            ++i;
        }
    }
    return out;
}

}  // namespace

std::uint32_t asset_hash(std::string_view text, std::uint32_t seed) {
    // FNV-1a with the seed folded into the offset basis; the closing shift-multiply-shift mixes
    // the high bits into the low bits that the callers' modulo keeps.
    std::uint32_t h = 2166136261u ^ seed;
    for (char c : text) {
        h ^= static_cast<unsigned char>(c);
        h *= 16777619u;
    }
    h ^= h >> 16;
    h *= 0x7feb352du;
    h ^= h >> 15;
    return h;
}

const AssetEntry* find_asset(const AssetIndex& index, std::string_view path) {
    // An empty index finds nothing instead of dividing by zero.
    if (index.seeds.empty() || index.slots.empty()) return nullptr;
    const auto seed = index.seeds[asset_hash(path, 0) % index.seeds.size()];
    const auto& entry = index.slots[asset_hash(path, seed) % index.slots.size()];
    // Every path hashes to some slot, so only this comparison makes unknown names miss.
    return entry.path == path ? &entry : nullptr;
}

ks::Result<std::vector<std::uint32_t>> build_asset_seeds(const std::vector<std::string>& paths,
                                                          std::vector<std::size_t>& slot_of_path) {
    const std::size_t n = paths.size();
    // Buckets are half the paths, rounded up, with at least one; for example, 5 paths give 3
    // buckets, while the slots number exactly n.
    const std::size_t buckets = std::max<std::size_t>(1, (n + 1) / 2);
    std::vector<std::vector<std::size_t>> members(buckets);
    for (std::size_t i = 0; i < n; ++i) members[asset_hash(paths[i], 0) % buckets].push_back(i);
    std::vector<std::size_t> order(buckets);
    std::iota(order.begin(), order.end(), 0);
    // The largest buckets are placed first, while most slots are still free. The stable sort keeps
    // ties in bucket order, so the same paths always give the same seeds.
    std::stable_sort(order.begin(), order.end(),
                     [&](auto a, auto b) { return members[a].size() > members[b].size(); });
    std::vector<std::uint32_t> seeds(buckets, 0);
    std::vector<bool> taken(n, false);
    slot_of_path.assign(n, 0);
    for (auto b : order) {
        if (members[b].empty()) continue;
        bool placed = false;
        // Seeds are tried from 1 until every member of the bucket lands in a slot that is free and
        // not shared within the bucket. Identical paths collide under every seed, so duplicates
        // exhaust the search and fail. Empty buckets keep seed 0.
        for (std::uint32_t seed = 1; seed < 10'000'000 && !placed; ++seed) {
            std::vector<std::size_t> slots;
            for (auto i : members[b]) {
                const auto s = asset_hash(paths[i], seed) % n;
                // Stops at the first collision; the size check below then moves on to the next
                // seed.
                if (taken[s] || std::find(slots.begin(), slots.end(), s) != slots.end()) break;
                slots.push_back(s);
            }
            if (slots.size() != members[b].size()) continue;
            for (std::size_t k = 0; k < slots.size(); ++k) {
                taken[slots[k]] = true;
                slot_of_path[members[b][k]] = slots[k];
            }
            seeds[b] = seed;
            placed = true;
        }
        if (!placed) return ks::fail("rutas de recursos repetidas: no hay índice posible");
    }
    return seeds;
}

std::string requested_name(std::string_view url, std::string_view origin) {
    // find_first_of returns npos when there is no query or fragment, and min clamps that to the
    // full length.
    url = url.substr(0, std::min(url.find_first_of("?#"), url.size()));
    if (url.substr(0, origin.size()) == origin) url.remove_prefix(origin.size());
    if (!url.empty() && url.back() == '/') url.remove_suffix(1);
    std::string decoded;
    for (std::size_t i = 0; i < url.size(); ++i) {
        // An escape needs two hex digits after "%"; otherwise the "%" is kept as it is.
        if (url[i] == '%' && i + 2 < url.size() && hex_value(url[i + 1]) >= 0 &&
            hex_value(url[i + 2]) >= 0) {
            decoded += static_cast<char>(hex_value(url[i + 1]) * 16 + hex_value(url[i + 2]));
            i += 2;
        } else {
            decoded += url[i];
        }
    }
    // Decoding can produce arbitrary bytes, so the result is made valid UTF-8 before it is used as
    // a name.
    decoded = sanitize_utf8(decoded);
    if (decoded.empty()) return "index.html";
    return decoded.front() == '/' ? decoded.substr(1) : decoded;
}

std::string_view content_type_for(std::string_view name) {
    const auto slash = name.rfind('/');
    const auto last = slash == std::string_view::npos ? name : name.substr(slash + 1);
    const auto dot = last.rfind('.');
    // Only the last path segment is searched for a dot, so "a.b/route" has no extension and is
    // served as HTML; extensions are compared case-sensitively.
    if (dot == std::string_view::npos) return "text/html";
    const auto ext = last.substr(dot);
    struct Type {
        std::string_view ext, type;
    };
    static constexpr Type types[] = {
        {".js", "text/javascript"},   {".mjs", "text/javascript"},  {".css", "text/css"},
        {".html", "text/html"},       {".svg", "image/svg+xml"},    {".json", "application/json"},
        {".png", "image/png"},        {".ico", "image/x-icon"},     {".webp", "image/webp"},
        {".woff2", "font/woff2"},     {".txt", "text/plain"},       {".map", "application/json"},
    };
    for (const auto& t : types)
        if (t.ext == ext) return t.type;
    return "application/octet-stream";
}

ks::Result<const AssetEntry*> resolve_asset(const AssetIndex& index, std::string_view name) {
    const std::string base = "/" + std::string(name);
    // Tried in order: a name of "about" tries "/about", "/about.html", "/about/index.html" and
    // then "/index.html". The result fails only if the index lacks "/index.html".
    for (const auto& candidate : {base, base + ".html", base + "/index.html", std::string("/index.html")})
        if (const auto* entry = find_asset(index, candidate)) return entry;
    return ks::fail("recurso no encontrado: " + base);
}

ks::Result<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> data) {
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!state) return ks::fail("no se pudo descomprimir el recurso");
    std::vector<std::uint8_t> out;
    std::size_t avail_in = data.size();
    const std::uint8_t* next_in = data.data();
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    // The decoder runs while it asks for more output, and each 16 KiB chunk is appended. A
    // truncated stream ends with NEEDS_MORE_INPUT, which is not success.
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        std::uint8_t buffer[16384];
        std::size_t avail_out = sizeof buffer;
        std::uint8_t* next_out = buffer;
        result = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
        out.insert(out.end(), buffer, next_out);
    }
    // The decoder is destroyed before either return. Leftover input after a finished stream counts
    // as damage, just like a failed decode.
    BrotliDecoderDestroyInstance(state);
    if (result != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0)
        return ks::fail("recurso comprimido dañado");
    return out;
}

}  // namespace ksd
