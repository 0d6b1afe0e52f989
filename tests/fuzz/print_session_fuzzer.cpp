// A print association fed as one byte stream after a valid association
// request: commands, data sets, the image walk and the response builders.
// The first byte chooses a grayscale or a colour association.
#include <vector>

#include "dicom_peer.h"
#include "socket_feed.h"

namespace {

std::vector<uint8_t> grayscale, color;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::SetUpService();
    grayscale = test::AssociateRq("FUZZ", {{1, test::kGrayscalePrint}, {3, test::kVerification}});
    color = test::AssociateRq("FUZZ", {{1, test::kColorPrint}});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    fuzz::Serve(data[0] & 1 ? color : grayscale, {data + 1, size - 1});
    return 0;
}
