#include "connection_handler.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <string>

#include "association_negotiation.h"
#include "connection_registry.h"
#include "palisandervox.h"
#include "printer_table.h"
#include "socket_io.h"
#include "transport.h"

namespace pvx {

AssociationEnd ServeMessages(ServiceSession& session) {
    Connection& a = session.connection();
    for (;;) {
        if (a.pendingHeader) {
            a.pduHeader = *a.pendingHeader;
            a.pendingHeader.reset();
        } else if (!ReceivePduHeader(a.pduHeader, a.reader)) {
            break;
        }
        if (a.pduHeader.pduType == ReleaseRq) {
            a.handle->FlushEventReports();  // the peer takes none after the A-RELEASE-RP
            AnswerRelease(a.reader, a.pduHeader);
            return AssociationEnd::Released;
        }
        if (a.pduHeader.pduType != PDataTf) break;
        if (!ReceiveDataPduBody(a.reader, a.pduHeader, a.commandPdu)) break;
        // A message on a context that was not accepted is a protocol error (PS3.8 9.3.5).
        const std::span<const uint8_t> body = a.commandPdu.bytes();
        if (body.size() >= 6 && !AcceptedContext(a.handle->contexts(), body[4])) {
            SendAbort(a.handle->transport(), kAbortInvalidPduParameter);
            break;
        }
        session.HandleMessage();
        if (a.answerUnsent) break;
        if (a.protocolError) {
            SendAbort(a.handle->transport(), kAbortInvalidPduParameter);
            break;
        }
        // A data set cut off by anything but another PDU ends the association.
        if (a.dataSetInterrupted && !a.pendingHeader) break;
    }
    return a.reader.timedOut() ? AssociationEnd::TimedOut : AssociationEnd::Dropped;
}

void ServeConnection(std::shared_ptr<vx::Transport> transport, vx::Deadline associateBy) {
    const int fd = transport->fd();
    // A peer that stops reading cannot hold the thread in a send either;
    // responses are not held back waiting for the peer's acknowledgements.
    vx::SetSendTimeout(fd, pvx::CurrentTimeouts().idleMilliseconds);
    vx::SendWithoutDelay(fd);
    const pvx::NegotiationResult agreed = pvx::NegotiateAssociation(*transport, associateBy);
    // The session's closing events come after the work it handed over (its prints).
    std::unique_ptr<ServiceSession> session;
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
                                             agreed.peer, agreed.callingAeTitle});
        const pvx::OpenAssociation open(handle);
        const AssociationService& service = RegisteredService();
        session = service.open ? service.open(handle) : nullptr;
        if (session) {
            session->connection().reader.SetTimeouts(pvx::CurrentTimeouts().idleMilliseconds);
            session->connection().reader.AcknowledgeAtOnce();
            try {
                const AssociationEnd end = ServeMessages(*session);
                released = end == AssociationEnd::Released;
                handle->EndEventReports();
                if (const size_t unanswered = handle->Unanswered())
                    session->Post(EventReportsUnanswered, uint32_t(unanswered), aeTitle);
                if (end == AssociationEnd::TimedOut) pvx::SendAbort(*transport, pvx::kAbortReasonNotSpecified);
            } catch (const std::exception& e) {
                // What fails outside a request's handler ends this association, never the service.
                handle->EndEventReports();
                pvx::SendAbort(*transport, pvx::kAbortReasonNotSpecified);
                session->Post(RequestFailed, 0, aeTitle + ": " + e.what() + "; the association was aborted");
            }
        }
    }
    const auto post = [&](uint16_t code, uint32_t value) {
        session ? session->Post(code, value) : pvx::PostServiceEvent(code, value);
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
