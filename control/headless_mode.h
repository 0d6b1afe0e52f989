// Running the service without a window: the event log goes to standard
// output, SIGINT or SIGTERM end the program.
#pragma once

#include <string>

namespace velmora {

// Blocks the signals that end headless mode; call before any thread starts.
void BlockStopSignals();
int RunHeadless(const std::string& configDirectory);

}  // namespace velmora
