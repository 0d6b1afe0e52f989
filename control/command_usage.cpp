#include "command_usage.h"

#include <algorithm>
#include <cstdio>

#include "shown_text.h"

namespace velmora {

void Tell(const std::string& text) { std::fprintf(stderr, "velmora: %s\n", ShownText(text, 1000).c_str()); }

int Refuse(const std::string& why) {
    Tell(why);
    return 1;
}

bool AsksForHelp(const std::vector<std::string>& words) {
    return std::any_of(words.begin(), words.end(), [](const std::string& w) { return w == "--help" || w == "-h"; });
}

std::optional<std::string> UnknownOption(const std::vector<std::string>& words, std::initializer_list<const char*> known) {
    for (const std::string& word : words) {
        if (word == "--") break;  // what follows is taken as it stands
        if (word.rfind("--", 0) != 0) continue;  // "-1" is a value, not an option
        if (std::none_of(known.begin(), known.end(), [&](const char* k) { return word == k; })) return word;
    }
    return std::nullopt;
}

int ShowUsage(const char* usage, bool asked, const std::string& why) {
    if (asked) {
        std::fputs(usage, stdout);
        return 0;
    }
    // A mistake is named in one line, and where the whole usage is, as GNU
    // tools do: the usage itself would bury it.
    if (!why.empty()) Tell(why);
    std::string command(usage);
    command = command.substr(command.find(' ') + 1);  // after "usage:"
    size_t end = 0;
    while (end < command.size() && command[end] != '[' && command[end] != '\n' && command.compare(end, 2, " [") != 0 &&
           command.compare(end, 3, " --") != 0)
        ++end;
    std::fprintf(stderr, "Try '%s --help' for more information.\n", command.substr(0, end).c_str());
    return 2;
}

}  // namespace velmora
