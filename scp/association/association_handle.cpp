#include "association_handle.h"

#include <algorithm>

#include "byte_io.h"
#include "explicit_vr.h"
#include "message_writer.h"
#include "pdata_sender.h"

namespace pvx {
namespace {

// Our requests are answered by the peer in its own time; so many unanswered
// are remembered, the oldest forgotten first.
constexpr size_t kAwaitedResponses = 64;

std::mutex openLock;
std::vector<std::shared_ptr<AssociationHandle>> open;

}  // namespace

AssociationHandle::AssociationHandle(std::shared_ptr<vx::Transport> transport, std::vector<PresentationContext> contexts,
                                     uint32_t peerMaxPduLength, Accepted accepted)
    : transport_(std::move(transport)), contexts_(std::move(contexts)), peerMaxPduLength_(peerMaxPduLength),
      accepted_(std::move(accepted)) {}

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
        awaited_.push_back(messageId);
    }
    if (commandLength == 0 || !SendMessage({std::span<const uint8_t>(command).first(commandLength), data})) {
        TakeResponse(messageId);
        return 0;
    }
    return messageId;
}

bool AssociationHandle::TakeResponse(uint16_t messageId) {
    std::lock_guard guard(awaitedLock_);
    const auto it = std::find(awaited_.begin(), awaited_.end(), messageId);
    if (it == awaited_.end()) return false;
    awaited_.erase(it);
    return true;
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
