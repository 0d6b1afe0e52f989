#include "association_handle.h"

#include <algorithm>

#include <pthread.h>

#include "byte_io.h"
#include "explicit_vr.h"
#include "message_writer.h"
#include "palisandervox.h"
#include "pdata_sender.h"
#include "printer_table.h"
#include "socket_io.h"

namespace pvx {
namespace {

// Our requests are answered by the peer in its own time; so many unanswered
// are remembered, the oldest forgotten first.
constexpr size_t kAwaitedResponses = 64;
// Reports waiting beyond this many for one peer (a printer that flaps
// faster than the peer reads) are dropped, oldest first: the SCU can still
// ask with N-GET.
constexpr size_t kMostQueuedReports = 1024;

std::mutex openLock;
std::vector<std::shared_ptr<AssociationHandle>> open;

}  // namespace

AssociationHandle::AssociationHandle(std::shared_ptr<vx::Transport> transport, std::vector<PresentationContext> contexts,
                                     uint32_t peerMaxPduLength, Accepted accepted)
    : transport_(std::move(transport)), contexts_(std::move(contexts)), peerMaxPduLength_(peerMaxPduLength),
      accepted_(std::move(accepted)) {}

AssociationHandle::~AssociationHandle() { EndEventReports(); }

void AssociationHandle::QueueEventReport(QueuedReport report) {
    std::lock_guard guard(outboxLock_);
    if (outboxEnded_) return;  // its association ended: the SCU asks with N-GET if it wants to know
    if (!outboxThread_.joinable()) {
        try {
            outboxThread_ = std::thread(&AssociationHandle::SendQueuedReports, this);
        } catch (const std::system_error&) {
            PostServiceEvent(EventReportsStalled, 0, accepted_.aeTitle + ": no thread to send its event reports with");
            outboxEnded_ = true;
            return;
        }
    }
    if (outbox_.size() == kMostQueuedReports) outbox_.pop_front();
    outbox_.push_back(std::move(report));
    outboxChanged_.notify_all();
}

void AssociationHandle::EndEventReports() {
    std::thread sender;
    {
        std::lock_guard guard(outboxLock_);
        outboxEnded_ = true;
        outbox_.clear();
        sender.swap(outboxThread_);
    }
    outboxChanged_.notify_all();
    // The sender holds no reference of the handle: this is never its own thread.
    if (sender.joinable()) sender.join();
}

void AssociationHandle::FlushEventReports() {
    std::unique_lock lock(outboxLock_);
    // Each send is bounded by the send timeout, after which the outbox ends.
    outboxChanged_.wait(lock, [this] { return outboxEnded_ || (outbox_.empty() && !sending_); });
}

void AssociationHandle::SendQueuedReports() {
    pthread_setname_np(pthread_self(), "event-reports");
    std::unique_lock lock(outboxLock_);
    for (;;) {
        outboxChanged_.wait(lock, [this] { return outboxEnded_ || !outbox_.empty(); });
        if (outboxEnded_) return;
        QueuedReport report = std::move(outbox_.front());
        outbox_.pop_front();
        sending_ = true;
        lock.unlock();
        const bool sent =
            SendEventReport(report.contextId, report.sopClass, report.instance, report.eventTypeId, report.dataSet) != 0;
        if (sent) PostServiceEvent(EventReportSent, report.eventTypeId, accepted_.aeTitle + ": " + report.about);
        lock.lock();
        sending_ = false;
        outboxChanged_.notify_all();
        if (sent) continue;
        if (outboxEnded_) return;
        // The peer read nothing for the whole send timeout, or the connection
        // failed: its reports end here, and so does the association (its own
        // thread sees the connection shut down and ends it).
        outboxEnded_ = true;
        const size_t dropped = outbox_.size() + 1;
        outbox_.clear();
        lock.unlock();
        outboxChanged_.notify_all();
        vx::ShutdownBoth(transport_->fd());
        PostServiceEvent(EventReportsStalled, uint32_t(dropped),
                         accepted_.aeTitle + " (" + accepted_.peer + "): " + report.about +
                             " could not be sent, the peer read nothing within the send timeout; the association was aborted");
        return;
    }
}

bool AssociationHandle::SendMessage(std::initializer_list<std::span<const uint8_t>> pdus) {
    return SendPData(*transport_, peerMaxPduLength_, pdus);
}

uint16_t AssociationHandle::SendEventReport(uint8_t contextId, std::string_view sopClass, std::string_view instance,
                                            uint16_t eventTypeId, std::span<const uint8_t> dataSet) {
    const PresentationContext* context = AcceptedContext(contexts_, contextId);
    if (!context) return 0;
    // Message IDs of ours run from 1 and skip 0 when they wrap.
    uint16_t messageId = ++lastMessageId_;
    if (messageId == 0) messageId = ++lastMessageId_;

    std::vector<uint8_t> command(256 + sopClass.size() + instance.size());
    const size_t commandLength =
        BuildEventReportCommand(contextId, messageId, sopClass, instance, eventTypeId, !dataSet.empty(), command);
    std::vector<uint8_t> data;
    if (!dataSet.empty()) {
        const std::vector<uint8_t> written =
            context->syntax == TransferSyntax::ExplicitLittleEndian ? ImplicitToExplicit(dataSet)
                                                                    : std::vector<uint8_t>(dataSet.begin(), dataSet.end());
        data.resize(12 + written.size());
        vx::ByteWriter out(data);
        BeginPdu(out, contextId, kLastDataSetFragment);
        out.bytes(written);
        data.resize(FinishPdu(out));
    }
    {
        std::lock_guard guard(awaitedLock_);
        if (awaited_.size() == kAwaitedResponses) awaited_.erase(awaited_.begin());
        awaited_.push_back({messageId, {std::string(sopClass), std::string(instance), eventTypeId}});
    }
    if (commandLength == 0 || !SendMessage({std::span<const uint8_t>(command).first(commandLength), data})) {
        TakeResponse(messageId);
        return 0;
    }
    return messageId;
}

std::optional<AssociationHandle::SentReport> AssociationHandle::TakeResponse(uint16_t messageId) {
    std::lock_guard guard(awaitedLock_);
    const auto it = std::find_if(awaited_.begin(), awaited_.end(), [&](const auto& a) { return a.first == messageId; });
    if (it == awaited_.end()) return std::nullopt;
    SentReport report = std::move(it->second);
    awaited_.erase(it);
    return report;
}

size_t AssociationHandle::Unanswered() {
    std::lock_guard guard(awaitedLock_);
    return awaited_.size();
}

std::vector<std::shared_ptr<AssociationHandle>> OpenAssociations() {
    std::lock_guard guard(openLock);
    return open;
}

OpenAssociation::OpenAssociation(std::shared_ptr<AssociationHandle> handle) : handle_(std::move(handle)) {
    std::lock_guard guard(openLock);
    open.push_back(handle_);
}

OpenAssociation::~OpenAssociation() {
    std::lock_guard guard(openLock);
    open.erase(std::remove(open.begin(), open.end(), handle_), open.end());
}

}  // namespace pvx
