// Basic Film Session: N-CREATE, N-SET, N-ACTION and N-DELETE.
#include <algorithm>
#include <string>

#include "message_reader.h"
#include "dimse_elements.h"
#include "palisandervox.h"
#include "print_attributes.h"
#include "print_objects.h"
#include "message_writer.h"

namespace pvx {
namespace {

// The response echoes the request, with the number of copies that will
// print; an N-SET's names only what it set.
size_t BuildFilmSessionResponse(Request& r, const FilmSessionIndex& index, int copies, bool created) {
    vx::ByteWriter out(r.response());
    BeginPdu(out, r.command().contextId, kLastDataSetFragment);
    EchoAttributes(out, index, created, [&](const auto& copiesAttribute) {
        if (created || index.numberOfCopies.present()) PutPaddedText(out, copiesAttribute.tag, std::to_string(copies));
    });
    return FinishPdu(out);
}

// The copies that print of what was asked: all of them up to the bound
// where the film is printed as requested; one where the printer's defaults
// hold. Refused where the value means no number of copies.
Taken TakeCopies(const PrintSession& s, const ElementRef& asked, int& copies) {
    if (!asked.present()) return Taken::AsSent;
    Taken taken = ParseCopies(asked.value(), copies);
    if (taken != Taken::Refused && !s.filmAsRequested && copies != 1) copies = 1, taken = Taken::Replaced;
    return taken;
}

// What the session's print jobs say of it: its Print Priority and Film
// Session Label, where the request gives them (at most an LO's 64 characters).
void TakeJobValues(const FilmSessionIndex& asked, FilmSession& session) {
    const auto text = [](const ElementRef& e) { return std::string(Unpadded(e.value()).substr(0, 64)); };
    if (asked.printPriority.present() && !text(asked.printPriority).empty()) session.priority = text(asked.printPriority);
    if (asked.filmSessionLabel.present()) session.label = text(asked.filmSessionLabel);
    if (asked.specificCharacterSet.present()) session.characterSet = std::string(Unpadded(asked.specificCharacterSet.value()));
}

// The session the request addresses, or null.
FilmSession* AddressedSession(Request& r, PrintSession& s) {
    auto& session = s.objects.session;
    return session && session->uid == AddressedInstance(r) ? &*session : nullptr;
}

}  // namespace

Answer CreateFilmSession(Request& r, PrintSession& s) {
    const std::string proposed(Unpadded(r.command().affectedSopInstanceUid.value()));
    if (!proposed.empty() && s.objects.Known(proposed) && !AddressedSession(r, s)) return Answered(kStatusDuplicateInstance);
    const auto asked = IndexAttributes<FilmSessionIndex>(r.dataSet());
    int copies = 1;
    const Taken taken = TakeCopies(s, asked.numberOfCopies, copies);
    if (taken == Taken::Refused) return Answered(kStatusInvalidAttributeValue);
    // One film session per association (PS3.4 H.4.1): a new one takes the
    // place of the last, unless that one still holds a film not printed,
    // which would go without a word.
    if (s.objects.session && std::any_of(s.objects.session->filmBoxes.begin(), s.objects.session->filmBoxes.end(),
                                         [](const FilmBox& b) { return !b.printed && b.HasImages(); }))
        return Answered(kStatusResourceLimitation);
    FilmSession& session = s.objects.session.emplace();
    s.objects.sessionCreated = true;
    session.uid = proposed.empty() ? s.objects.NewUid() : proposed;
    session.copies = copies;
    TakeJobValues(asked, session);
    s.printing->events.Post(ObjectCreated, 0xFFFFFFFFu);
    return {taken == Taken::Replaced ? kStatusValueOutOfRange : kStatusSuccess, session.uid, BuildFilmSessionResponse(r, asked, copies, true)};
}

Answer SetFilmSession(Request& r, PrintSession& s) {
    FilmSession* session = AddressedSession(r, s);
    if (!session) return Answered(kStatusNoSuchInstance);
    const auto asked = IndexAttributes<FilmSessionIndex>(r.dataSet());
    int copies = session->copies;
    const Taken taken = TakeCopies(s, asked.numberOfCopies, copies);
    if (taken == Taken::Refused) return Answered(kStatusInvalidAttributeValue);
    session->copies = copies;
    TakeJobValues(asked, *session);
    if (taken != Taken::Replaced) return Answered(kStatusSuccess);
    return {kStatusValueOutOfRange, {}, BuildFilmSessionResponse(r, asked, copies, false)};
}

// Prints every film box of the session, in the order they were created.
Answer PrintFilmSession(Request& r, PrintSession& s) {
    FilmSession* session = AddressedSession(r, s);
    if (!session) return Answered(kStatusNoSuchInstance);
    if (!IsPrintAction(r)) return Answered(kStatusNoSuchAction);
    if (session->filmBoxes.empty()) return Answered(kStatusNoFilmBoxes);
    bool printed = false, empty = false;
    uint16_t warning = kStatusSuccess;
    // A film whose image could not be kept is not printed as if it were whole.
    for (const FilmBox& box : session->filmBoxes)
        if (!box.printed && box.MissesAnImage()) return Answered(kStatusImageMemoryFull);
    // A film box printed already is printed again, as a new job: each
    // N-ACTION makes print jobs of the session's film boxes.
    for (FilmBox& box : session->filmBoxes) {
        if (!box.printed && !box.HasImages() && !box.returnedPage.open()) {
            empty = true;
            continue;
        }
        const uint16_t status = PrintFilm(r, s, box);
        if (status != kStatusSuccess && status != kStatusImageDemagnified) return Answered(status);
        if (status != kStatusSuccess) warning = status;
        printed = true;
    }
    if (!printed && empty) return Answered(kStatusEmptyFilmBox);
    return {warning, {}, BuildPrintJobReferences(r, s.newJobs)};
}

Answer DeleteFilmSession(Request& r, PrintSession& s) {
    if (!AddressedSession(r, s)) return Answered(kStatusNoSuchInstance);
    s.objects.session.reset();
    s.pixels.Release();
    s.printing->events.Post(ObjectDeleted, 0);
    return {};
}

FilmSession& CurrentSession(PrintSession& s) {
    if (!s.objects.session) s.objects.session.emplace().uid = s.objects.NewUid();
    return *s.objects.session;
}

}  // namespace pvx
