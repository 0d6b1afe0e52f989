#include "message_reader.h"

#include <algorithm>

namespace pvx {
namespace {

// The data fragments of one PDU as the print service reads them: on an
// Explicit VR context, read into Implicit VR and given as one fragment.
void ReadAsImplicit(Connection& a, std::vector<Pdv>& fragments) {
    if (!a.explicitVr || fragments.empty()) return;
    a.implicitFragments.clear();
    for (const Pdv& pdv : fragments) ExplicitToImplicit(a.explicitReading, pdv.fragment, a.implicitFragments);
    const Pdv last = fragments.back();
    fragments.assign(1, {last.contextId, last.control, a.implicitFragments});
}

// A data set's fragments come on its command's context; one on another
// context breaks the protocol, and the association is aborted.
bool OnContext(Connection& a, const std::vector<Pdv>& fragments) {
    for (const Pdv& pdv : fragments) {
        if (pdv.contextId != a.commandIndex.contextId) {
            a.protocolError = a.dataSetInterrupted = true;
            a.dataSetComplete = true;
            return false;
        }
    }
    return true;
}

// Room for `more` bytes of data set, taken from the memory bound; a data
// set that finds none is emptied.
bool MakeRoom(Connection& a, size_t more) {
    const size_t needed = a.dataSet.size() + more;
    if (needed <= a.dataSet.capacity()) return true;
    const size_t grown = std::min(kMaxDataSetLength, std::max(needed, 2 * a.dataSet.capacity()));
    return ReserveCounted(a.dataSet, a.dataSetMemory, grown);
}

void AppendFragments(Connection& a, const std::vector<Pdv>& fragments) {
    for (const Pdv& pdv : fragments) {
        if (a.dataSetOverBound || a.dataSet.size() + pdv.fragment.size() > kMaxDataSetLength) return;  // kept as far as it fits
        if (!MakeRoom(a, pdv.fragment.size())) {
            a.dataSetOverBound = true;
            return;
        }
        a.dataSet.insert(a.dataSet.end(), pdv.fragment.begin(), pdv.fragment.end());
    }
}

}  // namespace

bool IndexCommandSet(Connection& a) {
    std::span<uint8_t> body = a.commandPdu.bytes();
    if (body.size() < 12) return false;
    CommandIndex& index = a.commandIndex;
    index = {};
    // The data set indexes of an earlier request point into buffers that
    // may have been replaced since: every request starts without them.
    a.dataSetInterrupted = false;
    a.dataSetOverBound = false;
    a.dataSet.clear();
    a.commandSet.clear();
    index.contextId = body[4];
    const PresentationContext* context = AcceptedContext(a.handle->contexts(), index.contextId);
    a.explicitVr = context && context->syntax == TransferSyntax::ExplicitLittleEndian;
    a.explicitReading = {};

    // The command set, joined from its fragments: they come on one context,
    // before any fragment of the data set, and may span several PDUs.
    bool wellFormed = true;
    std::vector<Pdv> pdvs = PdvItems(body, wellFormed);
    size_t next = 0;
    bool commandEnded = pdvs.empty();
    if (pdvs.empty()) {
        // Without a sound PDV header the rest of the PDU is taken as command.
        const auto rest = body.subspan(6);
        a.commandSet.assign(rest.begin(), rest.end());
    }
    while (!commandEnded) {
        if (next == pdvs.size()) {
            if (!ReceiveContinuationPdu(a, a.dataSetPdu)) return false;
            pdvs = PdvItems(a.dataSetPdu.bytes(), wellFormed);
            next = 0;
            continue;
        }
        const Pdv& pdv = pdvs[next++];
        if (pdv.contextId != index.contextId || !pdv.command()) {
            a.protocolError = true;
            return false;
        }
        a.commandSet.insert(a.commandSet.end(), pdv.fragment.begin(), pdv.fragment.end());
        commandEnded = pdv.last() || a.commandSet.size() > kMaxCommandSetLength;
    }
    WalkElements(a.commandSet, [&](uint32_t tag, const ElementRef& e) {
        switch (tag) {
        case Tag(0x0000, 0x0002): index.affectedSopClassUid = e; break;
        case Tag(0x0000, 0x0003): index.requestedSopClassUid = e; break;
        case Tag(0x0000, 0x0100): index.commandField = e; break;
        case Tag(0x0000, 0x0110): index.messageId = e; break;
        case Tag(0x0000, 0x0120): index.respondedTo = e; break;
        case Tag(0x0000, 0x0800): index.commandDataSetType = e; break;
        case Tag(0x0000, 0x0900): index.status = e; break;
        case Tag(0x0000, 0x1000): index.affectedSopInstanceUid = e; break;
        case Tag(0x0000, 0x1001): index.requestedSopInstanceUid = e; break;
        case Tag(0x0000, 0x1002): index.eventTypeId = e; break;
        case Tag(0x0000, 0x1005): index.attributeIdentifierList = e; break;
        case Tag(0x0000, 0x1008): index.actionTypeId = e; break;
        }
    });

    // A command without Command Data Set Type is taken to have no data set;
    // data fragments that came in the command's last PDU begin it.
    a.dataSetComplete = index.commandDataSetType.u16(kNoDataSet) == kNoDataSet;
    if (!a.dataSetComplete && next < pdvs.size()) {
        std::vector<Pdv> data(pdvs.begin() + long(next), pdvs.end());
        if (!OnContext(a, data)) return false;
        a.dataSetComplete = data.back().last() || data.back().command();
        ReadAsImplicit(a, data);
        AppendFragments(a, data);
    }
    return true;
}

bool ReceiveContinuationPdu(Connection& a, GrowableBuffer& buffer) {
    a.dataSetInterrupted = true;  // until the PDU has come whole
    if (!ReceivePduHeader(a.pduHeader, a.reader)) return false;
    if (a.pduHeader.pduType != PDataTf) {
        a.pendingHeader = a.pduHeader;
        return false;
    }
    if (!ReceiveDataPduBody(a.reader, a.pduHeader, buffer)) return false;
    a.dataSetInterrupted = false;
    return true;
}

bool ReceiveDataSetPdu(Connection& a, std::vector<Pdv>& fragments) {
    fragments.clear();
    if (a.dataSetComplete) return false;
    a.dataSetComplete = true;  // until this PDU shows that more follows
    if (!ReceiveContinuationPdu(a, a.dataSetPdu)) return false;
    bool wellFormed = true, ended = false;
    for (const Pdv& pdv : PdvItems(a.dataSetPdu.bytes(), wellFormed)) {
        if (pdv.command()) {  // a command inside a data set: the data set ends here
            ended = true;
            break;
        }
        fragments.push_back(pdv);
        if (pdv.last()) {
            ended = true;
            break;
        }
    }
    if (!OnContext(a, fragments)) return false;
    a.dataSetComplete = ended || !wellFormed;
    ReadAsImplicit(a, fragments);
    return true;
}

bool ReceiveMoreDataSet(Connection& a) {
    std::vector<Pdv> fragments;
    if (!ReceiveDataSetPdu(a, fragments)) return false;
    AppendFragments(a, fragments);
    return true;
}

void ReadWholeDataSet(Connection& a) {
    while (ReceiveMoreDataSet(a)) {
    }
}

void DrainDataSet(Connection& a) {
    std::vector<Pdv> fragments;
    while (ReceiveDataSetPdu(a, fragments)) {
    }
}

uint32_t MeasureUndefinedSequence(std::span<const uint8_t> value) {
    uint64_t sum = 0;
    while (auto header = HeaderAt(value, size_t(sum))) {
        sum += header->length == kUndefinedLength ? 8 : 8 + uint64_t(header->length);
        if (header->tag == Tag(0xFFFE, 0xE0DD)) return sum <= value.size() ? uint32_t(sum) : 0;
        if (sum > value.size()) return 0;
    }
    return 0;
}

bool AskedAttributes(const CommandIndex& c, std::span<const uint32_t> known, std::span<bool> wanted) {
    const auto list = c.attributeIdentifierList.value();
    const bool all = list.size() < 4;
    std::fill(wanted.begin(), wanted.end(), all);
    bool allKnown = true;
    for (size_t at = 0; at + 4 <= list.size(); at += 4) {
        const uint32_t tag = Tag(uint16_t(list[at] | list[at + 1] << 8), uint16_t(list[at + 2] | list[at + 3] << 8));
        const auto it = std::find(known.begin(), known.end(), tag);
        if (it == known.end()) {
            allKnown = false;
        } else {
            wanted[size_t(it - known.begin())] = true;
        }
    }
    return allKnown;
}

}  // namespace pvx
