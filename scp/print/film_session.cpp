#include "dimse_elements.h"
#include "print_objects.h"
#include "response_encoder.h"

namespace pvx {
size_t BuildFilmSessionResponse(const Association& a, std::vector<uint8_t>& buffer) {
    if (!IsClass(a.commandIndex.affectedSopClassUid, kFilmSessionClass)) return 0;
    const FilmSessionIndex& s = a.filmSessionIndex;
    vx::ByteWriter out(buffer);
    BeginPdu(out, a.commandIndex.contextId, kLastDataSetFragment);
    CopyIfPresent(out, s.specificCharacterSet);
    CopyOrDefault(out, s.numberOfCopies, Tag(0x2000, 0x0010), "1 ", 2);
    CopyOrDefault(out, s.printPriority, Tag(0x2000, 0x0020), "MED ", 4);
    CopyOrDefault(out, s.mediumType, Tag(0x2000, 0x0030), "BLUE FILM ", 10);
    CopyOrDefault(out, s.filmDestination, Tag(0x2000, 0x0040), "MAGAZINE", 8);
    CopyIfPresent(out, s.filmSessionLabel);
    CopyIfPresent(out, s.memoryAllocation);
    CopyIfPresent(out, s.ownerId);
    return FinishPdu(out);
}

}  // namespace pvx
