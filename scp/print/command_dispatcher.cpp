#include "command_dispatcher.h"

namespace pvx {

// Print management is not served yet: commands are read and left unanswered.
void DispatchCommand(Association&, int) {}

}  // namespace pvx
