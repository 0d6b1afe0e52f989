/*
 * Works out the answer to a proposed presentation context and searches the answers afterwards.
 * AnswerContext reads an item's sub-items and looks up the abstract syntax through Find; the
 * ServiceKind it stores is what FirstContextOf later compares, and a kind passed to CarriesClass
 * picks the registered syntaxes whose class lists apply.
 */
#include "presentation_contexts.h"

#include "association_service.h"
#include "byte_io.h"

namespace pvx {
namespace {

constexpr uint8_t kAbstractSyntaxItem = 0x30;
constexpr uint8_t kTransferSyntaxItem = 0x40;

// Verification is the upper layer's own; the service registers the others.
constexpr AbstractSyntax kVerification{"1.2.840.10008.1.1", ServiceKind::Verification, {}};

const AbstractSyntax* Find(std::string_view uid) {
    if (uid == kVerification.uid) return &kVerification;
    for (const AbstractSyntax& s : RegisteredService().syntaxes)
        if (uid == s.uid) return &s;
    return nullptr;
}

}  // namespace

bool CarriesClass(ServiceKind kind, const ElementRef& sopClass) {
    // Several syntaxes may share a kind, so the search goes on after one whose classes do not
    // match.
    for (const AbstractSyntax& s : RegisteredService().syntaxes) {
        if (s.kind != kind) continue;
        for (const std::string_view c : s.classes)
            if (IsClass(sopClass, c)) return true;
    }
    return false;
}

PresentationContext AnswerContext(std::span<const uint8_t> item) {
    PresentationContext context;
    vx::ByteReader in(item);
    in.skip(4);  // item type, reserved, item length
    context.id = in.u8();
    in.skip(3);
    bool known = false, implicit = false, explicitLe = false;
    // Each sub-item has a 4-byte header: type, reserved byte, big-endian length. One that runs
    // past the item ends the loop, and what was gathered before it still counts.
    while (in.ok() && in.remaining() >= 4) {
        const uint8_t type = in.u8();
        in.u8();
        const std::string_view uid = Unpadded(in.bytes(in.u16be()));
        if (!in.ok()) break;
        if (type == kAbstractSyntaxItem) {
            if (const AbstractSyntax* syntax = Find(uid)) {
                known = true;
                context.kind = syntax->kind;
            }
        } else if (type == kTransferSyntaxItem) {
            implicit = implicit || uid == kImplicitLittleEndianUid;
            explicitLe = explicitLe || uid == kExplicitLittleEndianUid;
        }
    }
    // The result is still its default, AbstractSyntaxNotSupported.
    if (!known) return context;
    if (!implicit && !explicitLe) {
        context.result = TransferSyntaxesNotSupported;
        return context;
    }
    context.result = Acceptance;
    // The flags ignore order: a proposal of Explicit then Implicit is still answered with
    // Implicit.
    context.syntax = implicit ? TransferSyntax::ImplicitLittleEndian : TransferSyntax::ExplicitLittleEndian;
    return context;
}

const PresentationContext* AcceptedContext(const std::vector<PresentationContext>& contexts, uint8_t id) {
    for (const PresentationContext& c : contexts)
        if (c.id == id && c.accepted()) return &c;
    return nullptr;
}

// The order of the contexts decides, not that of the kinds. Zero can stand for none because DICOM
// context IDs are odd.
uint8_t FirstContextOf(const std::vector<PresentationContext>& contexts, std::initializer_list<ServiceKind> kinds) {
    for (const PresentationContext& c : contexts)
        for (const ServiceKind kind : kinds)
            if (c.accepted() && c.kind == kind) return c.id;
    return 0;
}

}  // namespace pvx
