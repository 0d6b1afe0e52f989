#include "command_dispatcher.h"

#include <exception>
#include <string>

#include "message_reader.h"
#include "connection_registry.h"
#include "explicit_vr.h"
#include "palisandervox.h"
#include "presentation_contexts.h"
#include "film_ledger.h"
#include "print_objects.h"
#include "message_writer.h"

namespace pvx {
namespace {

constexpr uint16_t kCancelRq = 0x0FFF;

Answer Echo(Request& r, PrintSession& s) {
    s.printing->events.Post(EchoAnswered, uint32_t(r.association().accepted().printerIndex), r.association().accepted().aeTitle);
    return {};
}

// Every request this SCP serves, by command and SOP class: the handler in
// the file of its class. A C-ECHO is answered on every context.
struct Service {
    uint16_t command;
    std::string_view sopClass;  // empty: any
    Answer (*handle)(Request&, PrintSession&);
    bool readsItsDataSet = false;
};

constexpr Service kRequestHandlers[] = {
    {CEchoRq, {}, Echo},
    {NGetRq, kPrinterClass, GetPrinter},
    {NCreateRq, kFilmSessionClass, CreateFilmSession},
    {NSetRq, kFilmSessionClass, SetFilmSession},
    {NActionRq, kFilmSessionClass, PrintFilmSession},
    {NDeleteRq, kFilmSessionClass, DeleteFilmSession},
    {NCreateRq, kFilmBoxClass, CreateFilmBox},
    {NSetRq, kFilmBoxClass, SetFilmBox},
    {NActionRq, kFilmBoxClass, PrintFilmBox},
    {NDeleteRq, kFilmBoxClass, DeleteFilmBox},
    {NSetRq, kGrayscaleImageBoxClass, SetImageBox, true},
    {NSetRq, kColorImageBoxClass, SetImageBox, true},
    {NCreateRq, kPresentationLutClass, CreatePresentationLut},
    {NDeleteRq, kPresentationLutClass, DeletePresentationLut},
    {NSetRq, kAnnotationBoxClass, SetAnnotationBox},
    {NGetRq, kPrintJobClass, GetPrintJob},
    {NGetRq, kPrinterConfigurationClass, GetPrinterConfiguration},
};

bool IsDimseRequest(uint16_t field) { return field == CEchoRq || (field >= NEventReportRq && field <= NDeleteRq); }

// The handler's answer; a handler that fails (no memory for a container,
// say) is a processing failure of its request, said in the log, and never
// the end of the service.
Answer Handle(const Service& service, Request& r, PrintSession& s, uint16_t field) {
    std::string why;
    try {
        return service.handle(r, s);
    } catch (const std::exception& e) {
        why = e.what();
    } catch (...) {
        why = "unknown failure";
    }
    s.printing->events.Post(RequestFailed, field, r.association().accepted().aeTitle + ": " + why);
    return Answered(kStatusProcessingFailure);
}

}  // namespace

void DispatchCommand(Association& association) {
    Connection& a = association.connection;
    PrintSession& session = association.session;
    Request request(a);
    if (!IndexCommandSet(a)) return;
    const CommandIndex& c = a.commandIndex;
    const PresentationContext* context = AcceptedContext(a.handle->contexts(), c.contextId);
    if (!context) return;  // the receive loop refuses a message on a context not accepted
    session.colorPrint = context->kind == ServiceKind::ColorPrint ? 1 : 0;
    const uint16_t field = c.commandField.u16();
    const ElementRef& sopClass = c.affectedSopClassUid.present() ? c.affectedSopClassUid : c.requestedSopClassUid;

    // Responses and C-CANCEL are not requests of ours to answer; nor is a
    // command set without a command field.
    const bool answered = c.commandField.present() && !(field & kResponseBit) && field != kCancelRq;
    const Service* service = nullptr;
    Answer refusal;
    if (!IsDimseRequest(field)) {
        refusal.status = kStatusUnrecognizedOperation;  // C-STORE, C-FIND, C-GET, C-MOVE and the unknown
    } else if (field != CEchoRq && !CarriesClass(context->kind, sopClass)) {
        refusal.status = kStatusSopClassNotSupported;
    } else {
        for (const Service& s : kRequestHandlers) {
            if (s.command == field && (s.sopClass.empty() || IsClass(sopClass, s.sopClass))) service = &s;
        }
        if (!service) refusal.status = kStatusUnrecognizedOperation;  // N-EVENT-REPORT, N-GET of a film box, …
    }
    if (answered && service) TakeBackUnprintedPage(session);
    if (field != CEchoRq) NoteWork(a.handle->transport().fd());  // an association that only echoes may be made room of

    // The data set is read to its last fragment whatever the request, so
    // that the next PDU read is a command again. A data set replaced by a
    // release, an abort or a broken connection is no request: nothing is
    // done or answered, and the receive loop ends the association.
    Answer answer = refusal;
    if (answered && service && service->readsItsDataSet) {
        answer = Handle(*service, request, session, field);
        DrainDataSet(a);
    } else {
        ReadWholeDataSet(a);
        if (!a.dataSetInterrupted && answered && service)
            answer = a.dataSetOverBound ? Answered(kStatusImageMemoryFull) : Handle(*service, request, session, field);
    }
    // The peer's answer to a report of ours is matched to it and needs
    // none; one that is not Success costs a line. A print job whose DONE or
    // FAILURE the SCU confirmed is deleted (PS3.4 H.4.5.1.1).
    if (field == (NEventReportRq | kResponseBit)) {
        if (const auto sent = a.handle->TakeResponse(c.respondedTo.u16())) {
            if (c.status.u16() != kStatusSuccess) {
                session.printing->events.Post(EventReportRefused, c.status.u16(),
                                              a.handle->accepted().aeTitle + ": message " + std::to_string(c.respondedTo.u16()));
            } else if (sent->sopClass == kPrintJobClass) {
                DeleteEndedJob(sent->instance, sent->eventTypeId);
            }
        }
    }
    if (a.dataSetInterrupted || !answered) {
        session.newJobs.clear();
        return;
    }
    // A request whose data set found no room was not read whole: refused, never half done.
    if (a.dataSetOverBound && answer.status == kStatusSuccess) answer = Answered(kStatusImageMemoryFull);
    SendResponse(a, answer);
    // The jobs it made are the SCU's to hear of now that it knows them.
    AnnounceJobs(session.newJobs);
    session.newJobs.clear();
    // A value answered as replaced by the one used is the request done, as
    // the printer's defaults answer most films: no line of its own.
    const bool replaced = answer.status == kStatusValueOutOfRange || answer.status == kStatusDensityOutOfRange;
    if (answer.status != kStatusSuccess && answer.status != kStatusProcessingFailure && !replaced)
        session.printing->events.Post(RequestRefused, uint32_t(answer.status) << 16 | field, a.handle->accepted().aeTitle);
}

}  // namespace pvx
