#include "print_objects.h"

#include <random>

#include "palisandervox.h"

namespace pvx {

std::string NewUidRoot() {
#ifdef VELMORA_FIXED_UID_ROOT
    return VELMORA_FIXED_UID_ROOT;
#endif
    // A UUID-derived root (ISO/IEC 9834-8): 128 random bits as a decimal number.
    std::random_device random;
    unsigned __int128 n = 0;
    for (int i = 0; i < 4; ++i) n = n << 32 | random();
    std::string digits;
    do {
        digits.insert(digits.begin(), char('0' + int(n % 10)));
        n /= 10;
    } while (n > 0);
    return "2.25." + digits;
}

FilmBox* PrintObjects::FindFilmBox(std::string_view uid) {
    if (!session) return nullptr;
    for (FilmBox& box : session->filmBoxes)
        if (box.uid == uid) return &box;
    return nullptr;
}

namespace {

// The film box holding the box of that UID among its `boxes`, and its position.
template <typename Box>
std::optional<std::pair<FilmBox*, size_t>> FindIn(std::optional<FilmSession>& session, std::vector<Box> FilmBox::*boxes,
                                                  std::string_view uid) {
    if (!session) return std::nullopt;
    for (FilmBox& box : session->filmBoxes)
        for (size_t i = 0; i < (box.*boxes).size(); ++i)
            if ((box.*boxes)[i].uid == uid) return std::make_pair(&box, i);
    return std::nullopt;
}

}  // namespace

std::optional<std::pair<FilmBox*, size_t>> PrintObjects::FindImageBox(std::string_view uid) {
    return FindIn(session, &FilmBox::imageBoxes, uid);
}

std::optional<std::pair<FilmBox*, size_t>> PrintObjects::FindAnnotationBox(std::string_view uid) {
    return FindIn(session, &FilmBox::annotations, uid);
}

bool PrintObjects::Known(std::string_view uid) {
    return (session && session->uid == uid) || FindFilmBox(uid) || FindImageBox(uid) || FindAnnotationBox(uid);
}

std::string AddressedInstance(const Request& r) {
    const CommandIndex& c = r.command();
    return std::string(Unpadded(c.requestedSopInstanceUid.present() ? c.requestedSopInstanceUid.value()
                                                                    : c.affectedSopInstanceUid.value()));
}

bool IsPrintAction(const Request& r) {
    // Print (1) is the only action of film sessions and film boxes; a request without the ID asks for it.
    return !r.command().actionTypeId.present() || r.command().actionTypeId.u16() == 1;
}

}  // namespace pvx
