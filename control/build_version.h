// The build that runs ("2.1.0+git20261218.12.abc1234"), compiled into one
// small file so that a new commit rebuilds no more than that.
#pragma once

namespace velmora {

const char* BuildVersion();

}  // namespace velmora
