#include "lists/gunzip.h"

#include <zlib.h>

#include <algorithm>
#include <vector>

#include "common/utf8.h"

namespace ks {
namespace {

constexpr std::size_t kOutChunk = 256 * 1024;

Error damaged(Error cause) {
    return std::move(cause).context(kDamagedList);
}

}  // namespace

struct GzipReader::State {
    z_stream zs{};
    bool ready = false;
    bool ended = false;
    std::size_t max_bytes = 0;
    std::size_t produced = 0;
    std::vector<char> out;
};

GzipReader::GzipReader(std::size_t max_bytes) : state_(std::make_unique<State>()) {
    state_->max_bytes = max_bytes;
    // 16 + MAX_WBITS: a gzip wrapper only; zlib then checks the trailer's CRC-32 and length.
    state_->ready = inflateInit2(&state_->zs, 16 + MAX_WBITS) == Z_OK;
}

GzipReader::~GzipReader() {
    if (state_->ready) inflateEnd(&state_->zs);
}

Result<void> GzipReader::feed(std::span<const std::uint8_t> input,
                              const std::function<void(std::string_view)>& sink) {
    State& s = *state_;
    if (!s.ready) return fail("zlib no se pudo iniciar");
    if (s.ended) return {};
    if (s.out.empty()) s.out.resize(kOutChunk);
    std::size_t offset = 0;
    bool output_full = false;  // zlib may hold output back until it gets room
    for (;;) {
        if (s.zs.avail_in == 0 && offset < input.size()) {
            // zlib counts in uInt: hand it at most 1 GiB at a time.
            const std::size_t take = std::min<std::size_t>(input.size() - offset, 1u << 30);
            // zlib's API takes a non-const pointer but never writes through it.
            s.zs.next_in = const_cast<Bytef*>(input.data() + offset);
            s.zs.avail_in = static_cast<uInt>(take);
            offset += take;
        }
        if (s.zs.avail_in == 0 && !output_full) break;
        s.zs.next_out = reinterpret_cast<Bytef*>(s.out.data());
        s.zs.avail_out = static_cast<uInt>(s.out.size());
        const int rc = inflate(&s.zs, Z_NO_FLUSH);
        const std::size_t got = s.out.size() - s.zs.avail_out;
        output_full = s.zs.avail_out == 0;
        s.produced += got;
        if (s.produced > s.max_bytes) return fail("la lista descomprimida pasa del límite");
        if (got > 0) sink(std::string_view(s.out.data(), got));
        if (rc == Z_STREAM_END) {
            s.ended = true;
            s.zs.avail_in = 0;  // anything after the first member is ignored
            return {};
        }
        if (rc == Z_BUF_ERROR) break;  // no progress without more input
        if (rc != Z_OK) {
            return fail(std::string("zlib: ") + (s.zs.msg ? s.zs.msg : "datos dañados"));
        }
    }
    return {};
}

Result<void> GzipReader::finish() const {
    if (!state_->ready) return fail("zlib no se pudo iniciar");
    if (!state_->ended) return fail("datos gzip incompletos");
    return {};
}

Result<std::string> gunzip_list(std::span<const std::uint8_t> bytes, std::size_t max_bytes) {
    std::string out;
    // The trailer's length is only a hint: deflate expands at most about 1032 times, so no
    // hint reserves more than the input could produce.
    if (bytes.size() >= 4) {
        const std::size_t n = bytes.size();
        const std::size_t isize = static_cast<std::uint32_t>(bytes[n - 4]) |
                                  static_cast<std::uint32_t>(bytes[n - 3]) << 8 |
                                  static_cast<std::uint32_t>(bytes[n - 2]) << 16 |
                                  static_cast<std::uint32_t>(bytes[n - 1]) << 24;
        const std::size_t bound = n > max_bytes / 1032 ? max_bytes : n * 1032;
        out.reserve(std::min({isize, bound, max_bytes}));
    }
    GzipReader reader(max_bytes);
    if (auto r = reader.feed(bytes, [&](std::string_view chunk) { out.append(chunk); }); !r) {
        return damaged(std::move(r).error());
    }
    if (auto r = reader.finish(); !r) return damaged(std::move(r).error());
    if (!is_valid_utf8(out)) return damaged(Error("el texto de la lista no es UTF-8 válido"));
    return out;
}

}  // namespace ks
