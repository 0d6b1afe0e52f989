// A print association fed as one byte stream after a valid association
// request: commands, data sets, the image walk and the response builders.
// The first byte chooses the association: grayscale, colour, grayscale in
// Explicit VR, Verification proposed first with the print context on ID 3
// and a peer that takes PDUs of 512 bytes at most, or grayscale with Print
// Job (5), Basic Annotation Box (7) and Printer Configuration Retrieval (9).
#include <vector>

#include "dicom_peer.h"
#include "socket_feed.h"

namespace {

std::vector<std::vector<uint8_t>> requests;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::SetUpService();
    using namespace test;
    requests = {
        AssociateRq("FUZZ", {{1, kGrayscalePrint}, {3, kVerification}}),
        AssociateRq("FUZZ", {{1, kColorPrint}}),
        AssociateRq("FUZZ", {{1, kGrayscalePrint, {kExplicitLE}}, {3, kVerification, {kExplicitLE}}}),
        AssociateRq("FUZZ", "MODALITY", RequestItems({{1, kVerification}, {3, kGrayscalePrint}}, 512)),
        AssociateRq("FUZZ", {{1, kGrayscalePrint}, {5, kPrintJob}, {7, kAnnotationBox}, {9, kPrinterConfiguration}}),
    };
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    fuzz::Serve(requests[data[0] % requests.size()], {data + 1, size - 1});
    return 0;
}
