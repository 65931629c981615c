/*
 * Splits a command line into arguments the way a Windows program's C runtime would, using one
 * index across two stages: a first loop for the program name, then one loop per further argument.
 */
#include "platform/linux/standin_command_line.h"

namespace ks::platform::standin {

namespace {

bool blank(char c) {
    return c == ' ' || c == '\t';
}

}  // namespace

std::vector<std::string> split_windows_command_line(std::string_view line) {
    std::vector<std::string> args;
    std::size_t i = 0;

    // The program name: quotes only group, backslashes are plain characters.
    std::string program;
    bool quoted = false;
    for (; i < line.size(); ++i) {
        char c = line[i];
        if (c == '"') {
            quoted = !quoted;
        } else if (!quoted && blank(c)) {
            break;
        } else {
            program += c;
        }
    }
    // Pushed even when empty, so an empty line still yields one argument.
    args.push_back(program);

    while (true) {
        while (i < line.size() && blank(line[i]))
            ++i;
        if (i >= line.size()) break;
        std::string arg;
        bool in_quotes = false;
        while (i < line.size()) {
            char c = line[i];
            if (c == '\\') {
                std::size_t count = 0;
                while (i < line.size() && line[i] == '\\') {
                    ++count;
                    ++i;
                }
                // Example: three backslashes and then a quote append one backslash and a literal
                // quote; two backslashes and then a quote append one backslash and leave the quote
                // to toggle quoting.
                if (i < line.size() && line[i] == '"') {
                    arg.append(count / 2, '\\');
                    if (count % 2 == 1) {
                        arg += '"';
                        ++i;
                    }
                } else {
                    arg.append(count, '\\');
                }
                continue;
            }
            if (c == '"') {
                // Inside quotes, a doubled quote is a literal quote and quoting stays on.
                if (in_quotes && i + 1 < line.size() && line[i + 1] == '"') {
                    arg += '"';
                    i += 2;
                    continue;
                }
                in_quotes = !in_quotes;
                ++i;
                continue;
            }
            if (!in_quotes && blank(c)) break;
            arg += c;
            ++i;
        }
        // Pushed even when empty, so "" on its own gives an empty argument; trailing blanks add
        // none.
        args.push_back(std::move(arg));
    }
    return args;
}

}  // namespace ks::platform::standin
