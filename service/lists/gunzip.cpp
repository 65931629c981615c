#include "lists/gunzip.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

#include "common/utf8.h"

namespace ks {
namespace {

Error damaged(std::string cause) {
    return Error(std::move(cause)).context(kDamagedList);
}

// Frees the zlib stream on every path out.
struct Inflater {
    z_stream zs{};
    bool ready = false;
    ~Inflater() {
        if (ready) inflateEnd(&zs);
    }
};

}  // namespace

Result<std::string> gunzip_list(std::span<const std::uint8_t> bytes, std::size_t max_bytes) {
    Inflater inf;
    // 16 + MAX_WBITS: a gzip wrapper only; zlib then checks the trailer's CRC-32 and length.
    if (inflateInit2(&inf.zs, 16 + MAX_WBITS) != Z_OK) return damaged("zlib no se pudo iniciar");
    inf.ready = true;

    // Size hint: deflate expands at most about 1032 times, so no hint can reserve more than the
    // input could really produce.
    std::size_t hint = 64 * 1024;
    if (bytes.size() >= 4) {
        const std::size_t n = bytes.size();
        const std::uint32_t isize = static_cast<std::uint32_t>(bytes[n - 4]) |
                                    static_cast<std::uint32_t>(bytes[n - 3]) << 8 |
                                    static_cast<std::uint32_t>(bytes[n - 2]) << 16 |
                                    static_cast<std::uint32_t>(bytes[n - 1]) << 24;
        const std::size_t bound = n > max_bytes / 1032 ? max_bytes : n * 1032;
        hint =
            std::max<std::size_t>(hint, std::min<std::size_t>(isize, std::min(bound, max_bytes)));
    }
    std::string out;
    out.resize(std::min(hint, max_bytes) + 1);

    std::size_t in_pos = 0;
    std::size_t written = 0;
    constexpr std::size_t kChunk = 32 * 1024;  // input is fed in 32 KiB reads
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        if (inf.zs.avail_in == 0) {
            if (in_pos == bytes.size()) return damaged("datos gzip incompletos");
            const std::size_t take = std::min(kChunk, bytes.size() - in_pos);
            // zlib's API takes a non-const pointer but never writes through it.
            inf.zs.next_in = const_cast<Bytef*>(bytes.data() + in_pos);
            inf.zs.avail_in = static_cast<uInt>(take);
            in_pos += take;
        }
        if (written == out.size()) {
            if (out.size() > max_bytes) return damaged("la lista descomprimida pasa del límite");
            out.resize(std::min(out.size() * 2, max_bytes + 1));
        }
        const std::size_t room =
            std::min<std::size_t>(out.size() - written, std::numeric_limits<uInt>::max());
        inf.zs.next_out = reinterpret_cast<Bytef*>(out.data() + written);
        inf.zs.avail_out = static_cast<uInt>(room);
        rc = inflate(&inf.zs, Z_NO_FLUSH);
        written += room - inf.zs.avail_out;
        if (rc == Z_NEED_DICT || rc == Z_DATA_ERROR || rc == Z_MEM_ERROR || rc == Z_STREAM_ERROR) {
            return damaged(std::string("zlib: ") + (inf.zs.msg ? inf.zs.msg : "datos dañados"));
        }
        if (written > max_bytes) return damaged("la lista descomprimida pasa del límite");
    }
    out.resize(written);
    if (!is_valid_utf8(out)) return damaged("el texto de la lista no es UTF-8 válido");
    return out;
}

}  // namespace ks
