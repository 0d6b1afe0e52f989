// How the program speaks to the operator on the command line: a notice or
// refusal on standard error, and the answer to --help or to a command line
// it cannot take.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

// "velmora: TEXT" on standard error, the text made safe to show.
void Tell(const std::string& text);
// Tells why, and gives exit code 1.
int Refuse(const std::string& why);
// Whether --help or -h is among the words.
bool AsksForHelp(const std::vector<std::string>& words);
// The first word that looks like an option (it starts with "--") and is none of `known`.
std::optional<std::string> UnknownOption(const std::vector<std::string>& words, std::initializer_list<const char*> known);
// Asked for, the usage goes to standard output and the exit code is 0;
// after a refusal it goes to standard error behind the reason, exit code 2.
int ShowUsage(const char* usage, bool asked, const std::string& why = {});

}  // namespace velmora
