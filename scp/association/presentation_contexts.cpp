#include "presentation_contexts.h"

#include "byte_io.h"

namespace pvx {
namespace {

constexpr uint8_t kAbstractSyntaxItem = 0x30;
constexpr uint8_t kTransferSyntaxItem = 0x40;

struct KnownSyntax {
    std::string_view uid;
    ServiceKind kind;
};
constexpr KnownSyntax kAbstractSyntaxes[] = {
    {"1.2.840.10008.5.1.1.9", ServiceKind::GrayscalePrint},
    {"1.2.840.10008.5.1.1.18", ServiceKind::ColorPrint},
    {"1.2.840.10008.1.1", ServiceKind::Verification},
    {"1.2.840.10008.5.1.1.23", ServiceKind::PresentationLut},
    {"1.2.840.10008.5.1.1.16", ServiceKind::Printer},
};

}  // namespace

PresentationContext AnswerContext(std::span<const uint8_t> item) {
    PresentationContext context;
    vx::ByteReader in(item);
    in.skip(4);  // item type, reserved, item length
    context.id = in.u8();
    in.skip(3);
    bool known = false, implicit = false, explicitLe = false;
    while (in.ok() && in.remaining() >= 4) {
        const uint8_t type = in.u8();
        in.u8();
        const std::string_view uid = Unpadded(in.bytes(in.u16be()));
        if (!in.ok()) break;
        if (type == kAbstractSyntaxItem) {
            for (const KnownSyntax& service : kAbstractSyntaxes) {
                if (uid == service.uid) {
                    known = true;
                    context.kind = service.kind;
                }
            }
        } else if (type == kTransferSyntaxItem) {
            implicit = implicit || uid == kImplicitLittleEndianUid;
            explicitLe = explicitLe || uid == kExplicitLittleEndianUid;
        }
    }
    if (!known) return context;
    if (!implicit && !explicitLe) {
        context.result = TransferSyntaxesNotSupported;
        return context;
    }
    context.result = Acceptance;
    context.syntax = implicit ? TransferSyntax::ImplicitLittleEndian : TransferSyntax::ExplicitLittleEndian;
    return context;
}

const PresentationContext* AcceptedContext(const std::vector<PresentationContext>& contexts, uint8_t id) {
    for (const PresentationContext& c : contexts)
        if (c.id == id && c.accepted()) return &c;
    return nullptr;
}

}  // namespace pvx
