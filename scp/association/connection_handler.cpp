#include "connection_handler.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <string>

#include "association_negotiation.h"
#include "command_dispatcher.h"
#include "connection_registry.h"
#include "film_request.h"
#include "palisandervox.h"
#include "printer_table.h"
#include "socket_io.h"
#include "transport.h"

namespace pvx {

bool ServeAssociation(Association& a) {
    for (;;) {
        if (a.pendingHeader) {
            a.pduHeader = *a.pendingHeader;
            a.pendingHeader.reset();
        } else if (!ReceivePduHeader(a.pduHeader, a.reader)) {
            return false;
        }
        if (a.pduHeader.pduType == ReleaseRq) {
            AnswerRelease(a.reader, a.pduHeader);
            return true;
        }
        if (a.pduHeader.pduType != PDataTf) return false;
        if (!ReceiveDataPduBody(a.reader, a.pduHeader, a.commandPdu)) return false;
        // A message on a context that was not accepted is a protocol error (PS3.8 9.3.5).
        const std::span<const uint8_t> body = a.commandPdu.bytes();
        if (body.size() >= 6 && !AcceptedContext(a.handle->contexts(), body[4])) {
            SendAbort(a.handle->transport(), kAbortInvalidPduParameter);
            return false;
        }
        DispatchCommand(a);
        if (a.protocolError) {
            SendAbort(a.handle->transport(), kAbortInvalidPduParameter);
            return false;
        }
        // A data set cut off by anything but another PDU ends the association.
        if (a.dataSetInterrupted && !a.pendingHeader) return false;
    }
}

void ServeConnection(std::shared_ptr<vx::Transport> transport, vx::Deadline associateBy) {
    const int fd = transport->fd();
    // A peer that stops reading cannot hold the thread in a send either;
    // responses are not held back waiting for the peer's acknowledgements.
    vx::SetSendTimeout(fd, pvx::CurrentTimeouts().idleMilliseconds);
    vx::SendWithoutDelay(fd);
    const pvx::NegotiationResult agreed = pvx::NegotiateAssociation(*transport, associateBy);
    // A print association's closing events come after the prints it handed over.
    std::shared_ptr<pvx::PrintHandOff> printing;
    bool released = false;
    if (agreed.accepted) {
        const PrinterEntry& entry = agreed.printer;
        const std::string aeTitle(entry.aeTitle, strnlen(entry.aeTitle, sizeof entry.aeTitle));
        pvx::PostServiceEvent(AssociationAccepted, uint32_t(agreed.printerIndex), aeTitle);
        pvx::PostServiceEvent(AssociationAudit, 0, agreed.peer);
        auto handle = std::make_shared<pvx::AssociationHandle>(
            transport, agreed.contexts, agreed.peerMaxPduLength,
            pvx::AssociationHandle::Accepted{aeTitle, agreed.printerIndex,
                                             std::string(entry.printerName, strnlen(entry.printerName, sizeof entry.printerName)),
                                             agreed.peer});
        const pvx::OpenAssociation open(handle);
        // The association, its page included, is released when it ends.
        pvx::Association association;
        if (pvx::ConstructAssociation(association, handle)) {
            printing = association.printing;
            association.filmAsRequested = pvx::FollowsRequest(aeTitle);
            association.reader.SetTimeouts(pvx::CurrentTimeouts().idleMilliseconds);
            association.reader.AcknowledgeAtOnce();
            try {
                released = pvx::ServeAssociation(association);
                if (association.reader.timedOut()) pvx::SendAbort(*transport, pvx::kAbortReasonNotSpecified);
            } catch (const std::exception& e) {
                // What fails outside a request's handler ends this association, never the service.
                pvx::SendAbort(*transport, pvx::kAbortReasonNotSpecified);
                printing->events.Post(RequestFailed, 0, aeTitle + ": " + e.what() + "; the association was aborted");
            }
        }
    }
    const auto post = [&](uint16_t code, uint32_t value) {
        printing ? printing->events.Post(code, value) : pvx::PostServiceEvent(code, value);
    };
    transport->EndTls();  // its close_notify goes before the end of the stream
    // A peer that closed first leaves nothing to shut down (ENOTCONN): no problem to report.
    if (const int error = vx::ShutdownSending(fd); error && error != ENOTCONN) post(ShutdownFailed, uint32_t(error));
    // A rejection has its line already; an association that ended without
    // its release (aborted, dropped, timed out) is no normal close.
    if (agreed.accepted && !released) {
        post(ConnectionDropped, 0);
    } else if (!agreed.rejected) {
        post(ConnectionClosed, 0);
    }
    pvx::ForgetConnection(fd);
    transport->Close();
}

}  // namespace pvx

PALISANDERVOX_API int32_t GetAllPdu(intptr_t socket) {
    pvx::ServeConnection(std::make_shared<vx::Transport>(int(socket)), pvx::AssociationDeadline());
    return 1;
}
