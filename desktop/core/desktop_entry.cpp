/*
 * Produces the text of the files that register the URL scheme for the user: a .desktop entry whose
 * Exec line quotes the program path, and a mimeapps list edited to name that entry as the scheme's
 * default handler. Neither function touches the file system; each returns the new text for the
 * caller to write.
 */
#include "core/desktop_entry.h"

#include <vector>

#include "core/constants.h"

namespace ksd {

std::string quote_exec_arg(std::string_view arg) {
    std::string quoted = "\"";
    for (char c : arg) {
        // First pass escapes for Exec quoting; the second loop below then doubles every backslash
        // for the string value, so a$b is written as "a\\$b".
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';
        if (c == '\n' || c == '\r') continue;  // a value is one line
        quoted += c;
    }
    quoted += '"';
    // The Exec value is itself a string value, whose escape character is the backslash.
    std::string out;
    for (char c : quoted) {
        if (c == '\\') out += '\\';
        out += c;
    }
    return out;
}

std::string desktop_entry_text(std::string_view exe, std::string_view scheme) {
    std::string text = "[Desktop Entry]\nType=Application\n";
    text += "Name=" + std::string(constants::kProductName) + "\n";
    text += "Comment=" + std::string(constants::kDescription) + "\n";
    // %u lets the launcher pass the opened URL as the single argument that deep_link_from_args
    // expects.
    text += "Exec=" + quote_exec_arg(exe) + " %u\n";
    text += "Terminal=false\nNoDisplay=true\n";
    text += "MimeType=x-scheme-handler/" + std::string(scheme) + ";\n";
    return text;
}

std::string set_default_handler(std::string_view mimeapps, std::string_view scheme,
                                std::string_view desktop_id) {
    const std::string key = "x-scheme-handler/" + std::string(scheme);
    const std::string line = key + "=" + std::string(desktop_id) + ";";
    std::vector<std::string> lines;
    // Splits on '\n' only; a trailing newline adds no empty line, and the output ends every line
    // with '\n' again.
    while (!mimeapps.empty()) {
        const auto nl = mimeapps.find('\n');
        lines.emplace_back(mimeapps.substr(0, nl));
        if (nl == std::string_view::npos) break;
        mimeapps.remove_prefix(nl + 1);
    }
    // written is set once the handler line is out, so the first matching key is replaced in place
    // and any later duplicates of it are dropped.
    bool in_group = false, group_found = false, written = false;
    std::vector<std::string> out;
    for (auto& l : lines) {
        if (!l.empty() && l.front() == '[') {
            // The group ends at the next header, so a key not yet seen is inserted just before
            // that header.
            if (in_group && !written) {
                out.push_back(line);
                written = true;
            }
            in_group = l == "[Default Applications]";
            group_found = group_found || in_group;
        } else if (in_group) {
            const auto eq = l.find('=');
            std::string name = l.substr(0, eq);
            // Spaces before '=' are ignored when comparing keys, so "x-scheme-handler/s =old;"
            // also matches.
            while (!name.empty() && name.back() == ' ')
                name.pop_back();
            if (eq != std::string::npos && name == key) {
                if (!written) out.push_back(line);
                written = true;
                continue;
            }
        }
        out.push_back(l);
    }
    // The group was the last one: trailing blank lines are dropped so the handler line joins the
    // group's entries.
    if (in_group && !written) {
        while (!out.empty() && out.back().empty())
            out.pop_back();
        out.push_back(line);
        written = true;
    }
    // No such group: one is appended after a single blank separator; from empty input the result
    // is just the header and the handler line.
    if (!group_found) {
        while (!out.empty() && out.back().empty())
            out.pop_back();
        if (!out.empty()) out.emplace_back();
        out.emplace_back("[Default Applications]");
        out.push_back(line);
    }
    std::string text;
    for (const auto& l : out)
        text += l + "\n";
    return text;
}

}  // namespace ksd
