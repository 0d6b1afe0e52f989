// The presentation contexts of an association: what each proposed context
// asks for, what we answer to it, and the accepted ones a message may use.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

#include "dimse_elements.h"

namespace pvx {

// The services this SCP gives, one per abstract syntax it accepts.
// Printer: the Printer SOP Class on its own, for an SCU that only polls the printer's status (PS3.4 H.3).
enum class ServiceKind : uint8_t {
    Verification,
    GrayscalePrint,
    ColorPrint,
    PresentationLut,
    Printer,
    AnnotationBox,
    PrintJob,
    PrinterConfiguration
};

// The transfer syntaxes of data sets we read and write.
enum class TransferSyntax : uint8_t { ImplicitLittleEndian, ExplicitLittleEndian };

inline constexpr std::string_view kImplicitLittleEndianUid = "1.2.840.10008.1.2";
inline constexpr std::string_view kExplicitLittleEndianUid = "1.2.840.10008.1.2.1";

// Result of a presentation context in the A-ASSOCIATE-AC (PS3.8 9.3.3.2).
enum ContextResult : uint8_t { Acceptance = 0, AbstractSyntaxNotSupported = 3, TransferSyntaxesNotSupported = 4 };

struct PresentationContext {
    uint8_t id = 0;
    uint8_t result = AbstractSyntaxNotSupported;
    ServiceKind kind = ServiceKind::Verification;  // meaningful when accepted
    TransferSyntax syntax = TransferSyntax::ImplicitLittleEndian;
    bool accepted() const { return result == Acceptance; }
};

// An abstract syntax accepted: its UID, the service it names, and the SOP
// classes whose N-service requests its contexts carry (the print meta SOP
// classes of PS3.4 H.3 name theirs). A C-ECHO goes on any context.
struct AbstractSyntax {
    std::string_view uid;
    ServiceKind kind;
    std::span<const std::string_view> classes;
};
// Whether a request naming that SOP class may come on a context of that kind.
bool CarriesClass(ServiceKind kind, const ElementRef& sopClass);

// The answer to one presentation context item (from its type byte on): the
// abstract syntax matched as a whole UID (trailing NUL or blank padding
// aside); Implicit VR Little Endian whenever it is proposed, else Explicit
// VR Little Endian, else the context is refused for its transfer syntaxes.
PresentationContext AnswerContext(std::span<const uint8_t> item);

// The accepted context of that ID, or null: a message on any other is a
// protocol error.
const PresentationContext* AcceptedContext(const std::vector<PresentationContext>& contexts, uint8_t id);
// The ID of the first accepted context of one of these kinds; 0 when there is none.
uint8_t FirstContextOf(const std::vector<PresentationContext>& contexts, std::initializer_list<ServiceKind> kinds);


}  // namespace pvx
