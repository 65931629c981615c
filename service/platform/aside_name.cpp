#include "platform/aside_name.h"

#include <random>

namespace ks::platform {

std::string aside_name(std::string_view name, std::string_view stamp) {
    constexpr int kLetters = 8;
    // An unpredictable source on both systems (the processor's or the kernel's here, RtlGenRandom
    // on Windows), never a seeded generator whose next draw could be worked out.
    std::random_device source;
    std::uniform_int_distribution<int> letter(0, 25);
    std::string out(name);
    out += ".ajena-";
    out += stamp;
    out += '-';
    for (int i = 0; i < kLetters; ++i)
        out += static_cast<char>('a' + letter(source));
    return out;
}

}  // namespace ks::platform
