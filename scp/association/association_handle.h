// An open association as every thread may hold it: its transport and what
// was negotiated. Its own thread answers the peer through it; another
// thread (one that watches a printer, say) may send the peer a request of
// ours meanwhile. Each message goes out whole under the transport's send
// lock, so the peer never sees two interleaved.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "presentation_contexts.h"
#include "transport.h"

namespace pvx {

class AssociationHandle {
public:
    // What it was accepted for, as the table had it then (a table changed
    // or reloaded meanwhile moves neither its films nor the title its
    // events are logged with): the called AE title, its table position and
    // printer; and who the peer is (calling and called AE titles, address,
    // TLS subject), for the audit lines, and its calling AE title.
    struct Accepted {
        std::string aeTitle;
        int printerIndex = 0;
        std::string printerName;
        std::string peer;
        std::string callingAeTitle;
    };
    AssociationHandle(std::shared_ptr<vx::Transport> transport, std::vector<PresentationContext> contexts,
                      uint32_t peerMaxPduLength, Accepted accepted);
    ~AssociationHandle();
    AssociationHandle(const AssociationHandle&) = delete;
    AssociationHandle& operator=(const AssociationHandle&) = delete;

    vx::Transport& transport() const { return *transport_; }
    const std::vector<PresentationContext>& contexts() const { return contexts_; }
    // The longest P-DATA-TF the peer takes (0: no limit).
    uint32_t peerMaxPduLength() const { return peerMaxPduLength_; }
    const Accepted& accepted() const { return accepted_; }

    // Sends the P-DATA-TF PDUs of one message, framed to the peer's limit;
    // false when the connection failed on the way.
    bool SendMessage(std::initializer_list<std::span<const uint8_t>> pdus);
    // Sends an N-EVENT-REPORT-RQ on the context, with its data set (Implicit
    // VR Little Endian; written in the context's transfer syntax) when one
    // is given. Its message ID, or 0 when the context is not accepted or
    // the connection failed. The peer's response comes back through the
    // association's own thread (TakeResponse).
    uint16_t SendEventReport(uint8_t contextId, std::string_view sopClass, std::string_view instance,
                             uint16_t eventTypeId, std::span<const uint8_t> dataSet = {});
    // The report of ours that a response answers (its Message ID Being
    // Responded To), forgotten once answered; nothing for one we never sent
    // or that was answered already.
    struct SentReport {
        std::string sopClass, instance;
        uint16_t eventTypeId = 0;
    };
    std::optional<SentReport> TakeResponse(uint16_t messageId);
    // How many requests of ours are still unanswered (at most the last 64).
    size_t Unanswered();

    // An N-EVENT-REPORT for this association's outbox: sent in the order
    // queued by a thread of the association's own, so that a peer that
    // stops reading holds up its own reports and no other association's.
    // A report that cannot be sent within the send timeout (the idle
    // timeout: the peer has read nothing for that long) ends the outbox and
    // the association, with a line that says why.
    struct QueuedReport {
        uint8_t contextId = 0;
        std::string_view sopClass;
        std::string instance;
        uint16_t eventTypeId = 0;
        std::vector<uint8_t> dataSet;  // Implicit VR Little Endian; empty: none
        std::string about;             // what it tells, for the log line
    };
    void QueueEventReport(QueuedReport report);
    // Waits until every report queued has been sent (or the outbox ended):
    // before the A-RELEASE-RP, after which the peer takes no more.
    void FlushEventReports();
    // The association has ended: reports not yet sent are dropped and the
    // outbox's thread is joined.
    void EndEventReports();

private:
    void SendQueuedReports();

    std::shared_ptr<vx::Transport> transport_;
    const std::vector<PresentationContext> contexts_;
    const uint32_t peerMaxPduLength_;
    const Accepted accepted_;
    std::atomic<uint16_t> lastMessageId_{0};
    std::mutex awaitedLock_;
    std::vector<std::pair<uint16_t, SentReport>> awaited_;  // our requests not yet answered, by message ID

    std::mutex outboxLock_;
    std::condition_variable outboxChanged_;
    std::deque<QueuedReport> outbox_;
    std::thread outboxThread_;  // started with the first report
    bool outboxEnded_ = false;
    bool sending_ = false;
};

// The associations open now, for a thread that has something to tell them.
std::vector<std::shared_ptr<AssociationHandle>> OpenAssociations();
// Keeps the handle among the open associations while the object lives.
class OpenAssociation {
public:
    explicit OpenAssociation(std::shared_ptr<AssociationHandle> handle);
    ~OpenAssociation();
    OpenAssociation(const OpenAssociation&) = delete;
    OpenAssociation& operator=(const OpenAssociation&) = delete;

private:
    std::shared_ptr<AssociationHandle> handle_;
};

}  // namespace pvx
