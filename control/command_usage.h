// How the subcommands answer --help and a command line they cannot take.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

// Whether --help or -h is among the words.
bool AsksForHelp(const std::vector<std::string>& words);
// The first word that looks like an option (it starts with "--") and is none of `known`.
std::optional<std::string> UnknownOption(const std::vector<std::string>& words, std::initializer_list<const char*> known);
// Asked for, the usage goes to standard output and the exit code is 0;
// after a refusal it goes to standard error behind the reason, exit code 2.
int ShowUsage(const char* usage, bool asked, const std::string& why = {});

}  // namespace velmora
