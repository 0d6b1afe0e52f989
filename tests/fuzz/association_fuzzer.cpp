// A connection from its first byte: the association request and whatever
// follows it (negotiation, verification, the first requests).
#include "socket_feed.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::SetUpService();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Serve({}, {data, size});
    return 0;
}
