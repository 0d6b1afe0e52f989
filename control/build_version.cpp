/*
 * Returns the version text the build passes in as the macro VELMORA_VERSION.
 */
#include "build_version.h"

namespace velmora {

const char* BuildVersion() { return VELMORA_VERSION; }

}  // namespace velmora
