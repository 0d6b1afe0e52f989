// `velmora spool`: the films kept in the spool, listed, retried now or
// discarded by name, from the command line.
#pragma once

#include <string>
#include <vector>

namespace velmora {

// The arguments after "spool"; the exit code.
int RunSpoolCommand(const std::vector<std::string>& arguments);

}  // namespace velmora
