#include "connection_handler.h"

#include "association_negotiation.h"
#include "command_dispatcher.h"
#include "palisandervox.h"
#include "printer_table.h"
#include "socket_io.h"
#include "verification.h"

namespace pvx {

void ServePrintAssociation(Association& a, int printerIndex) {
    for (;;) {
        if (a.pendingHeader) {
            a.pduHeader = *a.pendingHeader;
            a.pendingHeader.reset();
        } else if (!ReceivePduHeader(a.pduHeader, a.reader)) {
            return;
        }
        if (a.pduHeader.pduType == ReleaseRq) {
            AnswerRelease(a.reader, a.pduHeader);
            return;
        }
        if (a.pduHeader.pduType != PDataTf) return;
        if (!ReceiveDataPduBody(a.reader, a.pduHeader, a.commandPdu)) return;
        DispatchCommand(a, printerIndex);
    }
}

}  // namespace pvx

PALISANDERVOX_API int32_t GetAllPdu(intptr_t socket) {
    vx::Socket connection(static_cast<int>(socket));
    const int fd = connection.get();
    const pvx::NegotiationResult agreed = pvx::NegotiateAssociation(fd);
    if (agreed.accepted) {
        pvx::PostServiceEvent(AssociationAccepted, uint32_t(agreed.printerIndex));
        if (agreed.echo) {
            pvx::ServeEchoAssociation(fd, agreed.printerIndex);
        } else {
            pvx::Association association;
            if (pvx::ConstructAssociation(association, fd)) {
                association.colorPrint = agreed.color ? 1 : 0;
                pvx::ServePrintAssociation(association, agreed.printerIndex);
            }
        }
    }
    if (const int error = vx::ShutdownSending(fd)) pvx::PostServiceEvent(ShutdownFailed, uint32_t(error));
    pvx::PostServiceEvent(ConnectionClosed, 0);
    connection.Close();
    return 1;
}
