// `velmora printers`: every printer the service can print to, as the
// service will see it.
//   velmora printers [--config-dir DIR]
#pragma once

#include <string>
#include <vector>

namespace velmora {

// The arguments after "printers"; the exit code.
int RunPrintersCommand(const std::vector<std::string>& arguments);

}  // namespace velmora
