// `velmora config`: the configuration from the command line.
//   velmora config [--config-dir DIR] show
//   velmora config [--config-dir DIR] film AE as-requested|printer-defaults
#pragma once

#include <string>
#include <vector>

namespace velmora {

// The arguments after "config"; the exit code.
int RunConfigCommand(const std::vector<std::string>& arguments);

}  // namespace velmora
