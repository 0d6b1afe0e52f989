// Running the service without a window: the event log goes to standard
// output, SIGINT or SIGTERM end the program, SIGHUP reloads the configuration.
#pragma once

#include <string>

namespace velmora {

// Blocks the signals headless mode waits for; call before any thread starts.
void BlockServiceSignals();
int RunHeadless(const std::string& configDirectory);

}  // namespace velmora
