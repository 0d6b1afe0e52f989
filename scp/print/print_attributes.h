// The attributes of the print SOP classes that this service reads or
// answers, each declared once for its class:
//
//   X(name, group, element, VR, echo, fallback)
//
// From these lists come the index of a request's data set (one ElementRef
// per attribute, found in one walk), the response data set that echoes the
// request, and the VRs the data dictionary gives for Explicit VR contexts.
// echo says what the N-CREATE/N-SET response does with the attribute:
//   Copied    the request's element, when it had one
//   Fallback  the request's element, else the fallback value
//   Own       written by the handler (a value used in place of the one asked)
//   None      not answered
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "byte_io.h"
#include "dimse_elements.h"
#include "message_reader.h"
#include "message_writer.h"

// Basic Film Session (PS3.3 C.13.1).
#define PVX_FILM_SESSION_ATTRIBUTES(X)                                     \
    X(specificCharacterSet, 0x0008, 0x0005, "CS", Copied, "")             \
    X(numberOfCopies, 0x2000, 0x0010, "IS", Own, "")                      \
    X(printPriority, 0x2000, 0x0020, "CS", Fallback, "MED ")              \
    X(mediumType, 0x2000, 0x0030, "CS", Fallback, "PAPER ") /* what the printers here print on */ \
    X(filmDestination, 0x2000, 0x0040, "CS", Fallback, "MAGAZINE")        \
    X(filmSessionLabel, 0x2000, 0x0050, "LO", Copied, "")                 \
    X(memoryAllocation, 0x2000, 0x0060, "IS", Copied, "")                 \
    X(referencedStoredPrintSequence, 0x2000, 0x0510, "SQ", None, "")      \
    X(ownerId, 0x2100, 0x0160, "SH", Copied, "")

// Basic Film Box (PS3.3 C.13.3, C.13.4).
#define PVX_FILM_BOX_ATTRIBUTES(X)                                          \
    X(iccProfile, 0x0028, 0x2000, "OB", Copied, "")                        \
    X(imageDisplayFormat, 0x2010, 0x0010, "ST", Copied, "")                \
    X(annotationDisplayFormatId, 0x2010, 0x0030, "CS", Copied, "")         \
    X(filmOrientation, 0x2010, 0x0040, "CS", Own, "")                      \
    X(filmSizeId, 0x2010, 0x0050, "CS", Own, "")                           \
    X(magnificationType, 0x2010, 0x0060, "CS", Own, "")                    \
    X(smoothingType, 0x2010, 0x0080, "CS", Own, "")                        \
    X(borderDensity, 0x2010, 0x0100, "CS", Own, "")                        \
    X(emptyImageDensity, 0x2010, 0x0110, "CS", Own, "")                    \
    X(minDensity, 0x2010, 0x0120, "US", Own, "")                           \
    X(maxDensity, 0x2010, 0x0130, "US", Own, "")                           \
    X(trim, 0x2010, 0x0140, "CS", Own, "")                                 \
    X(configurationInformation, 0x2010, 0x0150, "ST", Fallback, "")        \
    X(illumination, 0x2010, 0x015E, "US", Copied, "")                      \
    X(reflectedAmbientLight, 0x2010, 0x0160, "US", Copied, "")             \
    X(printerPixelSpacing, 0x2010, 0x0376, "DS", None, "")                 \
    X(referencedFilmSessionSequence, 0x2010, 0x0500, "SQ", Own, "")        \
    X(referencedImageBoxSequence, 0x2010, 0x0510, "SQ", Own, "")           \
    X(referencedBasicAnnotationBoxSequence, 0x2010, 0x0520, "SQ", Own, "") \
    X(requestedResolutionId, 0x2020, 0x0050, "CS", Copied, "")             \
    X(referencedPresentationLutSequence, 0x2050, 0x0500, "SQ", Own, "")

// Basic Grayscale and Color Image Box (PS3.3 C.13.5), with the Image Pixel
// module of their image sequence item.
#define PVX_IMAGE_BOX_ATTRIBUTES(X)                                        \
    X(samplesPerPixel, 0x0028, 0x0002, "US", None, "")                    \
    X(photometric, 0x0028, 0x0004, "CS", None, "")                        \
    X(planarConfiguration, 0x0028, 0x0006, "US", None, "")                \
    X(rows, 0x0028, 0x0010, "US", None, "")                               \
    X(columns, 0x0028, 0x0011, "US", None, "")                            \
    X(bitsAllocated, 0x0028, 0x0100, "US", None, "")                      \
    X(bitsStored, 0x0028, 0x0101, "US", None, "")                         \
    X(highBit, 0x0028, 0x0102, "US", None, "")                            \
    X(pixelRepresentation, 0x0028, 0x0103, "US", None, "")                \
    X(magnification, 0x2010, 0x0060, "CS", Own, "")                       \
    X(smoothingType, 0x2010, 0x0080, "CS", None, "")                      \
    X(position, 0x2020, 0x0010, "US", None, "")                           \
    X(polarity, 0x2020, 0x0020, "CS", None, "")                           \
    X(requestedSize, 0x2020, 0x0030, "DS", Own, "")

// Basic Annotation Box (PS3.3 C.13.7), with the character set of its text.
#define PVX_ANNOTATION_BOX_ATTRIBUTES(X)                       \
    X(specificCharacterSet, 0x0008, 0x0005, "CS", None, "")  \
    X(annotationPosition, 0x2030, 0x0010, "US", None, "")    \
    X(textString, 0x2030, 0x0020, "LO", None, "")

// Presentation LUT (PS3.3 C.11.4), and the item of its sequence.
#define PVX_PRESENTATION_LUT_ATTRIBUTES(X)                      \
    X(presentationLutSequence, 0x2050, 0x0010, "SQ", None, "") \
    X(presentationLutShape, 0x2050, 0x0020, "CS", None, "")
#define PVX_LUT_ITEM_ATTRIBUTES(X)                  \
    X(lutDescriptor, 0x0028, 0x3002, "US", None, "") \
    X(lutData, 0x0028, 0x3006, "OW", None, "")

// Printer (PS3.3 C.13.9), as N-GET answers it.
#define PVX_PRINTER_ATTRIBUTES(X)                          \
    X(printerStatus, 0x2110, 0x0010, "CS", Own, "")       \
    X(printerStatusInfo, 0x2110, 0x0020, "CS", Own, "")   \
    X(printerName, 0x2110, 0x0030, "LO", Own, "")

// Print Job (PS3.3 C.13.8), as N-GET and its events answer it (with the
// film session's Print Priority and Film Session Label and the printer's
// name), and the N-ACTION response's reference to it.
#define PVX_PRINT_JOB_ATTRIBUTES(X)                                  \
    X(executionStatus, 0x2100, 0x0020, "CS", Own, "")               \
    X(executionStatusInfo, 0x2100, 0x0030, "CS", Own, "")           \
    X(creationDate, 0x2100, 0x0040, "DA", Own, "")                  \
    X(creationTime, 0x2100, 0x0050, "TM", Own, "")                  \
    X(originator, 0x2100, 0x0070, "AE", Own, "")                    \
    X(referencedPrintJobSequence, 0x2120, 0x0070, "SQ", Own, "")

// Printer Configuration (PS3.3 C.13.9.x), as its N-GET answers it: the
// sequence, its item's attributes and those of its media and display
// format items (with the film session's Medium Type, the film box's Image
// Display Format, Film Orientation, Film Size ID, Min and Max Density and
// Printer Pixel Spacing, and the image's Rows and Columns).
#define PVX_PRINTER_CONFIGURATION_ATTRIBUTES(X)                            \
    X(sopClassesSupported, 0x0008, 0x115A, "UI", Own, "")                 \
    X(itemNumber, 0x0020, 0x0019, "IS", Own, "")                          \
    X(printerConfigurationSequence, 0x2000, 0x001E, "SQ", Own, "")        \
    X(maximumMemoryAllocation, 0x2000, 0x0061, "IS", Own, "")             \
    X(memoryBitDepth, 0x2000, 0x00A0, "US", Own, "")                      \
    X(printingBitDepth, 0x2000, 0x00A1, "US", Own, "")                    \
    X(mediaInstalledSequence, 0x2000, 0x00A2, "SQ", Own, "")              \
    X(otherMediaAvailableSequence, 0x2000, 0x00A4, "SQ", Own, "")         \
    X(supportedImageDisplayFormatsSequence, 0x2000, 0x00A8, "SQ", Own, "") \
    X(printerResolutionId, 0x2010, 0x0052, "CS", Own, "")                 \
    X(defaultMagnificationType, 0x2010, 0x00A6, "CS", Own, "")            \
    X(otherMagnificationTypesAvailable, 0x2010, 0x00A7, "CS", Own, "")    \
    X(configurationInformationDescription, 0x2010, 0x0152, "LT", Own, "") \
    X(requestedImageSizeFlag, 0x2020, 0x00A0, "CS", Own, "")

namespace pvx {

enum class Echo : uint8_t { Copied, Fallback, Own, None };

// One attribute of a class whose index is `Index`.
template <typename Index>
struct Attribute {
    uint32_t tag;
    std::string_view vr;
    Echo echo;
    std::string_view fallback;
    ElementRef Index::*element;
};

#define PVX_INDEX_FIELD(name, group, element, vr, echo, fallback) ElementRef name;
#define PVX_ATTRIBUTE(name, group, element, vr, echo, fallback) \
    Attribute<Index>{Tag(group, element), vr, Echo::echo, fallback, &Index::name},

// A request's attributes of each class, found in its data set.
struct FilmSessionIndex {
    PVX_FILM_SESSION_ATTRIBUTES(PVX_INDEX_FIELD)
    using Index = FilmSessionIndex;
    static constexpr Attribute<Index> kAttributes[] = {PVX_FILM_SESSION_ATTRIBUTES(PVX_ATTRIBUTE)};
};
struct FilmBoxIndex {
    PVX_FILM_BOX_ATTRIBUTES(PVX_INDEX_FIELD)
    using Index = FilmBoxIndex;
    static constexpr Attribute<Index> kAttributes[] = {PVX_FILM_BOX_ATTRIBUTES(PVX_ATTRIBUTE)};
};
struct AnnotationBoxIndex {
    PVX_ANNOTATION_BOX_ATTRIBUTES(PVX_INDEX_FIELD)
    using Index = AnnotationBoxIndex;
    static constexpr Attribute<Index> kAttributes[] = {PVX_ANNOTATION_BOX_ATTRIBUTES(PVX_ATTRIBUTE)};
};
struct PresentationLutIndex {
    PVX_PRESENTATION_LUT_ATTRIBUTES(PVX_INDEX_FIELD)
    using Index = PresentationLutIndex;
    static constexpr Attribute<Index> kAttributes[] = {PVX_PRESENTATION_LUT_ATTRIBUTES(PVX_ATTRIBUTE)};
};
struct LutItemIndex {
    PVX_LUT_ITEM_ATTRIBUTES(PVX_INDEX_FIELD)
    using Index = LutItemIndex;
    static constexpr Attribute<Index> kAttributes[] = {PVX_LUT_ITEM_ATTRIBUTES(PVX_ATTRIBUTE)};
};

// The attribute of that tag among the class's, or null.
template <typename Index>
const Attribute<Index>* AttributeOf(uint32_t tag) {
    for (const Attribute<Index>& a : Index::kAttributes)
        if (a.tag == tag) return &a;
    return nullptr;
}

// Indexes the class's attributes in a data set. A sequence of undefined
// length gets its measured length written into its length field, so that
// it reads as a block ending after its delimiter; the walk stops at an
// element that runs past the end (a sequence without its delimiter, or
// another element of undefined length).
template <typename Index>
Index IndexAttributes(std::span<uint8_t> data) {
    Index index;
    size_t offset = 0;
    while (auto header = HeaderAt(data, offset)) {
        uint32_t length = header->length;
        const Attribute<Index>* attribute = AttributeOf<Index>(header->tag);
        if (attribute && attribute->vr == "SQ" && length == kUndefinedLength) {
            length = MeasureUndefinedSequence(data.subspan(offset + 8));
            if (length == 0) break;
            for (int i = 0; i < 4; ++i) data[offset + 4 + i] = uint8_t(length >> (8 * i));
        }
        if (length > data.size() - offset - 8) break;
        if (attribute) index.*(attribute->element) = ElementRef{data.subspan(offset, 8 + size_t(length))};
        offset += 8 + size_t(length);
    }
    return index;
}

// The response's data set elements in the declared (tag) order: each
// attribute as its echo says, the handler's own written by `own(attribute)`.
// An N-SET's response names only what it set: no fallback is added.
template <typename Index, typename Own>
void EchoAttributes(vx::ByteWriter& out, const Index& index, bool created, Own own) {
    for (const Attribute<Index>& a : Index::kAttributes) {
        const ElementRef& element = index.*(a.element);
        switch (a.echo) {
        case Echo::Copied: CopyIfPresent(out, element); break;
        case Echo::Fallback:
            if (created) {
                CopyOrDefault(out, element, a.tag, a.fallback.data(), a.fallback.size());
            } else {
                CopyIfPresent(out, element);
            }
            break;
        case Echo::Own: own(a); break;
        case Echo::None: break;
        }
    }
}

// The tags of the attributes a handler writes itself, by class and name.
#define PVX_TAG_CONSTANT(name, group, element, vr, echo, fallback) inline constexpr uint32_t name = Tag(group, element);
namespace film_session_tags {
PVX_FILM_SESSION_ATTRIBUTES(PVX_TAG_CONSTANT)
}
namespace printer_tags {
PVX_PRINTER_ATTRIBUTES(PVX_TAG_CONSTANT)
}
namespace print_job_tags {
PVX_PRINT_JOB_ATTRIBUTES(PVX_TAG_CONSTANT)
}
namespace printer_configuration_tags {
PVX_PRINTER_CONFIGURATION_ATTRIBUTES(PVX_TAG_CONSTANT)
}
namespace film_box_tags {
PVX_FILM_BOX_ATTRIBUTES(PVX_TAG_CONSTANT)
}
namespace image_box_tags {
PVX_IMAGE_BOX_ATTRIBUTES(PVX_TAG_CONSTANT)
}
#undef PVX_TAG_CONSTANT

// Printer Name (2110,0030) as the printer's N-GET, its print jobs and their
// events give it: the printer the called AE title maps to, as an LO holds
// it (64 characters); the service's own name where none is mapped.
inline std::string PrinterNameValue(const std::string& printerName) {
    return printerName.empty() ? std::string("Palisandervox") : printerName.substr(0, 64);
}

// Whether the tag is one of the image box attributes read from an N-SET.
bool IsImageBoxAttribute(uint32_t tag);

}  // namespace pvx
