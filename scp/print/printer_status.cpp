#include <cstring>

#include "dimse_elements.h"
#include "print_objects.h"
#include "response_encoder.h"

namespace pvx {

size_t BuildPrinterGetResponse(const Association& a, std::vector<uint8_t>& buffer) {
    const ElementRef& requested = a.commandIndex.requestedSopClassUid;
    vx::ByteWriter out(buffer);
    BeginPdu(out, a.commandIndex.contextId, kLastDataSetFragment);
    // Always a printer in normal state, whatever attributes were asked for.
    if (IsClass(requested, kPrinterClass)) {
        PutText(out, Tag(0x2110, 0x0010), "NORMAL", 6);
        PutText(out, Tag(0x2110, 0x0020), "NORMAL", 6);
        PutText(out, Tag(0x2110, 0x0030), kPrinterName, (std::strlen(kPrinterName) + 2) / 2 * 2);
    }
    if (IsClass(requested, kPrintJobClass)) {
        PutText(out, Tag(0x2000, 0x0020), "NORMAL", 6);
        PutText(out, Tag(0x2100, 0x0020), "NORMAL", 6);
        PutText(out, Tag(0x2100, 0x0030), "NORMAL", 6);
    }
    return FinishPdu(out);
}

}  // namespace pvx
