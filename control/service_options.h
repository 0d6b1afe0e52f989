// The service's options on the command line, as the program and its window
// take them: the configuration folder, headless or not, and the limits on
// what peers may hold (given to the library as they are read).
#pragma once

#include <string>
#include <variant>
#include <vector>

namespace velmora {

// The arguments, each --option=value taken as --option value.
std::vector<std::string> Arguments(int argc, char** argv);

struct ServiceOptions {
    std::string configDirectory;
    bool headless = false;
};
// The options read, or what is wrong with them.
std::variant<ServiceOptions, std::string> ReadServiceOptions(const std::vector<std::string>& arguments);

// What the process sets once, before any thread starts.
void PrepareServiceProcess();

}  // namespace velmora
