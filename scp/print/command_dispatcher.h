// Routing of the DIMSE commands of a print association.
#pragma once

#include "print_association.h"

namespace pvx {

// Handles the command now in the association's commandPdu.
void DispatchCommand(Association& association);

}  // namespace pvx
