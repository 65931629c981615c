#include "core/reveal.h"

#include <string>

namespace ksd {

ks::Result<RevealTarget> reveal_target(std::string_view path) {
    const std::string text(path);
    if (text.empty()) return ks::fail("falta la ruta del archivo");
    if (text.find('\0') != std::string::npos) return ks::fail("la ruta del archivo no es válida");
    // The text is UTF-8 on every system (never the Windows ANSI code page).
    const std::filesystem::path given(std::u8string(text.begin(), text.end()));
    if (!given.is_absolute()) return ks::fail("la ruta del archivo no es absoluta: " + text);
    // "a/../b" and a trailing separator name the same item as their normal form; the parent
    // is taken from that form so that "/x/y/" shows y inside /x.
    std::filesystem::path item = given.lexically_normal();
    if (!item.has_filename() && item.has_parent_path() && item != item.root_path())
        item = item.parent_path();
    if (item == item.root_path()) return ks::fail("la raíz no está dentro de ninguna carpeta");
    return RevealTarget{item, item.parent_path()};
}

}  // namespace ksd
