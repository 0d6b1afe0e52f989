// `velmora jobs`: the history of the films, listed (filtered by time, AE
// title, printer, status; as text or JSON) and one job shown.
#pragma once

#include <string>
#include <vector>

namespace velmora {

// The arguments after "jobs"; the exit code.
int RunJobsCommand(const std::vector<std::string>& arguments);

}  // namespace velmora
