#include "core/handover.h"

#include <algorithm>

namespace ksd {

std::vector<std::uint8_t> encode_handover(const Handover& record) {
    std::vector<std::uint8_t> out(4);
    auto put = [&](const std::string& text) {
        // A NUL cannot come from a command line; cutting there keeps the framing intact.
        const auto end = std::find(text.begin(), text.end(), '\0');
        out.insert(out.end(), text.begin(), end);
        out.push_back(0);
    };
    put(record.working_dir);
    for (const auto& arg : record.args)
        put(arg);
    const auto size = static_cast<std::uint32_t>(out.size() - 4);
    for (int i = 0; i < 4; ++i)
        out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(size >> (8 * i));
    return out;
}

ks::Result<std::size_t> handover_length(std::span<const std::uint8_t, 4> prefix) {
    std::size_t size = 0;
    for (std::size_t i = 0; i < 4; ++i)
        size |= static_cast<std::size_t>(prefix[i]) << (8 * i);
    if (size == 0 || size > kMaxHandoverBytes)
        return ks::fail("registro de traspaso con longitud no válida");
    return size;
}

ks::Result<Handover> decode_handover(std::span<const std::uint8_t> payload) {
    if (payload.empty() || payload.back() != 0) return ks::fail("registro de traspaso incompleto");
    std::vector<std::string> texts;
    std::string current;
    for (auto byte : payload) {
        if (byte == 0) {
            texts.push_back(std::move(current));
            current.clear();
        } else {
            current += static_cast<char>(byte);
        }
    }
    if (texts.size() < 2) return ks::fail("registro de traspaso sin argumentos");
    Handover record;
    record.working_dir = std::move(texts.front());
    record.args.assign(std::make_move_iterator(texts.begin() + 1),
                       std::make_move_iterator(texts.end()));
    return record;
}

}  // namespace ksd
