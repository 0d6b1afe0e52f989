#include "command_dispatcher.h"

#include "command_reader.h"
#include "explicit_vr.h"
#include "palisandervox.h"
#include "pdata_sender.h"
#include "presentation_contexts.h"
#include "print_objects.h"
#include "response_encoder.h"

namespace pvx {
namespace {

constexpr uint16_t kResponseBit = 0x8000;
constexpr uint16_t kCancelRq = 0x0FFF;

bool IsPrintService(ServiceKind kind) { return kind == ServiceKind::GrayscalePrint || kind == ServiceKind::ColorPrint; }

// How a request is served, by its command field and the service of the
// context it came on.
enum class Route { Echo, Print, NotOnThisContext, Unrecognized, NoAnswer };

Route RouteOf(uint16_t field, ServiceKind kind) {
    // Responses and C-CANCEL are not requests of ours to answer.
    if ((field & kResponseBit) || field == kCancelRq) return Route::NoAnswer;
    switch (field) {
    case CEchoRq:
        return Route::Echo;
    case NGetRq:
    case NSetRq:
    case NActionRq:
    case NCreateRq:
    case NDeleteRq:
        return IsPrintService(kind) ? Route::Print : Route::NotOnThisContext;
    default:
        // C-STORE, C-FIND, C-GET, C-MOVE, N-EVENT-REPORT (which only an SCP sends) and the unknown.
        return Route::Unrecognized;
    }
}

// The data set that follows the response command, where the request has one.
size_t BuildResponseDataSet(Association& a, uint16_t field) {
    const CommandIndex& c = a.commandIndex;
    std::vector<uint8_t>& out = a.responseDataSet.data;
    if (field == NGetRq) return BuildPrinterGetResponse(a, out);
    if (field != NCreateRq) return 0;
    if (IsClass(c.affectedSopClassUid, kFilmSessionClass)) return BuildFilmSessionResponse(a, out);
    if (IsClass(c.affectedSopClassUid, kFilmBoxClass)) return BuildFilmBoxResponse(a, out);
    // The response announced a data set: an empty one keeps the SCU from waiting for it.
    return BuildEmptyDataSet(a, out);
}

// The data set PDU built in Implicit VR, written again in Explicit VR.
size_t InExplicitVr(Association& a, size_t length) {
    constexpr size_t kFrame = 12;  // PDU and PDV headers
    if (length < kFrame) return length;
    const std::vector<uint8_t> converted =
        ImplicitToExplicit(std::span<const uint8_t>(a.responseDataSet.data).subspan(kFrame, length - kFrame));
    vx::ByteWriter out(a.responseDataSet.data);
    BeginPdu(out, a.commandIndex.contextId, kLastDataSetFragment);
    out.bytes(converted);
    return FinishPdu(out);
}

// The response command, and its data set where it has one, in one write
// on the request's context, framed to the peer's limit.
void Respond(Association& a, uint16_t status, uint16_t field) {
    const size_t commandLength = BuildResponseCommand(a, status, a.responseCommand.data);
    size_t dataSetLength = status == kStatusSuccess ? BuildResponseDataSet(a, field) : 0;
    if (a.explicitVr) dataSetLength = InExplicitVr(a, dataSetLength);
    SendPData(a.connectionSocket, a.peerMaxPduLength,
              {std::span<const uint8_t>(a.responseCommand.data).first(commandLength),
               std::span<const uint8_t>(a.responseDataSet.data).first(dataSetLength)});
}

void PostPrintEvent(Association& a, uint16_t field, int printerIndex) {
    const CommandIndex& c = a.commandIndex;
    switch (field) {
    case NGetRq:
        a.printing->events.Post(PrinterStatusSent, uint32_t(printerIndex), a.aeTitle);
        break;
    case NSetRq: {
        const uint32_t count = uint32_t(uint16_t(a.canvas.imageCount)) << 16;
        a.printing->events.Post(ImageBoxSet, count | 0x41);
        a.printing->events.Post(ImageBoxSet, count | 0x42);
        break;
    }
    case NCreateRq:
        if (IsClass(c.affectedSopClassUid, kFilmSessionClass)) {
            a.printing->events.Post(ObjectCreated, 0xFFFFFFFFu);
        } else if (IsClass(c.affectedSopClassUid, kFilmBoxClass)) {
            const uint32_t rows = uint16_t(a.canvas.filmRows), columns = uint16_t(a.canvas.filmColumns);
            a.printing->events.Post(ObjectCreated, rows << 16 | columns);
        }
        break;
    case NActionRq:
        PrintFilmPage(a);
        break;
    case NDeleteRq:
        a.printing->events.Post(ObjectDeleted, 0);
        break;
    default:
        break;
    }
}

}  // namespace

void DispatchCommand(Association& a, int printerIndex) {
    if (!IndexCommandSet(a)) return;
    const CommandIndex& c = a.commandIndex;
    const PresentationContext* context = AcceptedContext(a.contexts, c.contextId);
    if (!context) return;  // the receive loop refuses a message on a context not accepted
    a.colorPrint = context->kind == ServiceKind::ColorPrint ? 1 : 0;
    const uint16_t field = c.commandField.u16();
    // A command set without a command field names nothing to answer.
    const Route route = c.commandField.present() ? RouteOf(field, context->kind) : Route::NoAnswer;
    if (route == Route::Print) TakeBackUnprintedPage(a);

    // The data set is read to its last fragment whatever the request, so
    // that the next PDU read is a command again. A print request without
    // one is handled as one with an empty data set: defaults, and a new
    // page for a film box.
    if (!a.dataSetComplete && !(route == Route::Print && field == NSetRq)) ReadWholeDataSet(a);
    if (route == Route::Print) HandleRequestDataSet(a);
    DrainDataSet(a);
    // A data set replaced by a release, an abort or a broken connection is
    // no request: nothing is answered, and the receive loop ends the association.
    if (a.dataSetInterrupted) return;

    switch (route) {
    case Route::Echo:
        Respond(a, kStatusSuccess, field);
        a.printing->events.Post(EchoAnswered, uint32_t(printerIndex), a.aeTitle);
        break;
    case Route::Print:
        Respond(a, kStatusSuccess, field);
        PostPrintEvent(a, field, printerIndex);
        break;
    case Route::NotOnThisContext:
        Respond(a, kStatusSopClassNotSupported, field);
        break;
    case Route::Unrecognized:
        Respond(a, kStatusUnrecognizedOperation, field);
        break;
    case Route::NoAnswer:
        break;
    }
}

}  // namespace pvx
