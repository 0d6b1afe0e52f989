#include "command_dispatcher.h"

#include "command_reader.h"
#include "palisandervox.h"
#include "print_objects.h"
#include "printer_table.h"
#include "response_encoder.h"
#include "socket_io.h"
#include "verification.h"

namespace pvx {
namespace {

void Send(const Association& a, const std::vector<uint8_t>& pdu, size_t length) {
    if (length > 0) vx::SendAll(a.connectionSocket, std::span<const uint8_t>(pdu).first(length));
}

// A C-ECHO on a print association is answered like one on a verification association.
void AnswerEcho(Association& a, int printerIndex) {
    const CommandIndex& c = a.commandIndex;
    const uint8_t noMessageId[2] = {0, 0};
    const auto messageId = c.messageId.value();
    const EchoRequestView view{c.affectedSopClassUid.value(),
                               messageId.size() >= 2 ? messageId.first(2) : std::span<const uint8_t>(noMessageId),
                               kNoDataSet};
    a.responseCommand.data.resize(72 + view.affectedSopClassUid.size());
    Send(a, a.responseCommand.data, BuildEchoResponse(view, a.responseCommand.bytes(), c.contextId));
    a.printing->events.Post(EchoAnswered, uint32_t(printerIndex));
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

}  // namespace

void DispatchCommand(Association& a, int printerIndex) {
    if (!IndexCommandSet(a)) return;
    TakeBackUnprintedPage(a);
    const CommandIndex& c = a.commandIndex;
    const uint16_t field = c.commandField.u16();

    // The data set is read to its last fragment whatever the request, so
    // that the next PDU read is a command again. A request without one is
    // handled as one with an empty data set: defaults, and a new page for
    // a film box.
    if (!a.dataSetComplete && field != NSetRq) ReadWholeDataSet(a);
    HandleRequestDataSet(a);
    DrainDataSet(a);
    // A data set replaced by a release, an abort or a broken connection is
    // no request: nothing is answered, and the receive loop ends the association.
    if (a.dataSetInterrupted) return;

    if (field == CEchoRq) {
        AnswerEcho(a, printerIndex);
        return;
    }
    // The response command and its data set leave in one write.
    const size_t commandLength = BuildResponseCommand(a, a.responseCommand.data);
    if (commandLength > 0) {
        const size_t dataSetLength = BuildResponseDataSet(a, field);
        vx::SendAll(a.connectionSocket, {std::span<const uint8_t>(a.responseCommand.data).first(commandLength),
                                         std::span<const uint8_t>(a.responseDataSet.data).first(dataSetLength)});
    }

    switch (field) {
    case NGetRq:
        a.printing->events.Post(PrinterStatusSent, uint32_t(printerIndex));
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

}  // namespace pvx
