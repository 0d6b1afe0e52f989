// Basic Film Session: N-CREATE, N-SET, N-ACTION and N-DELETE.
#include <algorithm>
#include <string>

#include "message_reader.h"
#include "dimse_elements.h"
#include "palisandervox.h"
#include "print_objects.h"
#include "message_writer.h"

namespace pvx {
namespace {

// The response echoes the request, with the number of copies that will print.
size_t BuildFilmSessionResponse(Association& a, const FilmSessionIndex& s, int copies) {
    vx::ByteWriter out(a.responseDataSet.data);
    BeginPdu(out, a.commandIndex.contextId, kLastDataSetFragment);
    EchoAttributes(out, s, [&](uint32_t tag) { PutPaddedText(out, tag, std::to_string(copies)); });
    return FinishPdu(out);
}

// The session the request addresses, or null.
FilmSession* AddressedSession(Association& a) {
    auto& session = a.objects.session;
    return session && session->uid == AddressedInstance(a) ? &*session : nullptr;
}

}  // namespace

Answer CreateFilmSession(Association& a) {
    const std::string proposed(Unpadded(a.commandIndex.affectedSopInstanceUid.value()));
    if (!proposed.empty() && a.objects.Known(proposed) && !AddressedSession(a)) return Answered(kStatusDuplicateInstance);
    const auto s = IndexAttributes<FilmSessionIndex>(a.dataSet);
    int copies = 1;
    const Taken taken = ParseCopies(s.numberOfCopies.value(), copies);
    if (taken == Taken::Refused) return Answered(kStatusInvalidAttributeValue);
    // One film session per association (PS3.4 H.4.1): a new one takes the
    // place of the last, unless that one still holds a film not printed,
    // which would go without a word.
    if (a.objects.session && std::any_of(a.objects.session->filmBoxes.begin(), a.objects.session->filmBoxes.end(),
                                         [](const FilmBox& b) { return !b.printed && b.HasImages(); }))
        return Answered(kStatusResourceLimitation);
    FilmSession& session = a.objects.session.emplace();
    session.uid = proposed.empty() ? a.objects.NewUid() : proposed;
    session.copies = copies;
    a.printing->events.Post(ObjectCreated, 0xFFFFFFFFu);
    return {taken == Taken::Replaced ? kStatusValueOutOfRange : kStatusSuccess, session.uid, BuildFilmSessionResponse(a, s, copies)};
}

Answer SetFilmSession(Association& a) {
    FilmSession* session = AddressedSession(a);
    if (!session) return Answered(kStatusNoSuchInstance);
    const auto s = IndexAttributes<FilmSessionIndex>(a.dataSet);
    if (!s.numberOfCopies.present()) return {};
    int copies = 1;
    const Taken taken = ParseCopies(s.numberOfCopies.value(), copies);
    if (taken == Taken::Refused) return Answered(kStatusInvalidAttributeValue);
    session->copies = copies;
    return Answered(taken == Taken::Replaced ? kStatusValueOutOfRange : kStatusSuccess);
}

// Prints every film box of the session, in the order they were created.
Answer PrintFilmSession(Association& a) {
    FilmSession* session = AddressedSession(a);
    if (!session) return Answered(kStatusNoSuchInstance);
    if (!IsPrintAction(a)) return Answered(kStatusNoSuchAction);
    if (session->filmBoxes.empty()) return Answered(kStatusNoFilmBoxes);
    bool printed = false, empty = false;
    uint16_t warning = kStatusSuccess;
    // A film whose image could not be kept is not printed as if it were whole.
    for (const FilmBox& box : session->filmBoxes)
        if (!box.printed && box.MissesAnImage()) return Answered(kStatusImageMemoryFull);
    for (FilmBox& box : session->filmBoxes) {
        if (box.printed) continue;
        if (!box.HasImages() && !box.returnedPage.open()) {
            empty = true;
            continue;
        }
        const uint16_t status = PrintFilm(a, box);
        if (status != kStatusSuccess && status != kStatusImageDemagnified) return Answered(status);
        if (status != kStatusSuccess) warning = status;
        printed = true;
    }
    if (!printed && empty) return Answered(kStatusEmptyFilmBox);
    return Answered(warning);
}

Answer DeleteFilmSession(Association& a) {
    if (!AddressedSession(a)) return Answered(kStatusNoSuchInstance);
    a.objects.session.reset();
    ReleasePixels(a);
    a.printing->events.Post(ObjectDeleted, 0);
    return {};
}

FilmSession& CurrentSession(Association& a) {
    if (!a.objects.session) a.objects.session.emplace().uid = a.objects.NewUid();
    return *a.objects.session;
}

}  // namespace pvx
