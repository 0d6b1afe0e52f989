// Basic Grayscale and Basic Color Image Box: N-SET. The image is read as it
// arrives, turned into the gray levels or colours it will print with, and
// kept in its image box until the film box is printed.
#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>

#include "message_reader.h"
#include "dimse_elements.h"
#include "palisandervox.h"
#include "print_attributes.h"
#include "print_objects.h"
#include "vectorised.h"

namespace pvx {
namespace {

// What one N-SET says about its image, one field per attribute declared
// for the image box; values are absent until their element is met.
struct ImageDescription {
    std::optional<uint16_t> samplesPerPixel;
    char photometric[16] = {};
    std::optional<uint16_t> planarConfiguration;  // 0: by pixel, 1: by plane
    uint16_t rows = 0;
    uint16_t columns = 0;
    std::optional<uint16_t> bitsAllocated;
    std::optional<uint16_t> bitsStored;
    std::optional<uint16_t> highBit;
    uint16_t pixelRepresentation = 0;  // 1: two's complement
    // Asked of this image box's own print; a value sent empty is kept empty.
    std::optional<std::string> magnification;  // its own Magnification Type
    std::optional<std::string> smoothingType;  // its own Smoothing Type, which no page here has
    std::optional<uint16_t> position;          // Image Box Position
    std::optional<std::string> polarity;
    std::optional<std::string> requestedSize;  // Requested Image Size
    std::optional<std::string> lutUid;         // its own Referenced Presentation LUT

    bool Reverse() const { return polarity && polarity->starts_with("REVERSE"); }
    bool AsksSmoothing() const { return smoothingType && !smoothingType->empty(); }
};

void Read(uint16_t& field, std::span<const uint8_t> value) { field = value.size() >= 2 ? uint16_t(value[0] | value[1] << 8) : 0; }
void Read(std::optional<uint16_t>& field, std::span<const uint8_t> value) { Read(field.emplace(), value); }
void Read(std::optional<std::string>& field, std::span<const uint8_t> value) { field = std::string(Unpadded(value)); }
void Read(char (&field)[16], std::span<const uint8_t> value) {
    std::memset(field, 0, sizeof field);
    std::copy_n(value.begin(), std::min(value.size(), sizeof field - 1), field);
}

#define PVX_REMEMBER(name, group, element, vr, echo, fallback) \
    case Tag(group, element): Read(d.name, value); break;
#define PVX_IS_ATTRIBUTE(name, group, element, vr, echo, fallback) case Tag(group, element):

void Remember(ImageDescription& d, uint32_t tag, std::span<const uint8_t> value) {
    switch (tag) { PVX_IMAGE_BOX_ATTRIBUTES(PVX_REMEMBER) }
}

constexpr uint32_t kPixelData = Tag(0x7FE0, 0x0010);
constexpr uint32_t kReferencedLut = Tag(0x2050, 0x0500);
constexpr uint32_t kMaxReferenceLength = 1024;
constexpr uint32_t kDescriptionValueMost = 16;  // the longest value of those read (a DS)

// Elements whose content the walk enters instead of stepping over them.
bool Entered(const ElementHeader& h) {
    return h.length == kUndefinedLength || h.tag == Tag(0x2020, 0x0110) || h.tag == Tag(0x2020, 0x0111) ||
           h.tag == Tag(0xFFFE, 0xE000);
}

std::span<const uint8_t> AsBytes(const std::string& text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Walks the data set, reading further fragments as the walk needs them,
// up to the Pixel Data element; gives its offset in r.dataSet().
std::optional<size_t> FindPixelData(Request& r, PrintSession& s, ImageDescription& d) {
    uint64_t offset = 0;
    bool inLutReference = false;
    // The first `wanted` bytes of the value of the element at `offset`,
    // further fragments read as needed; fewer where the data set ends first.
    const auto value = [&](size_t wanted) {
        while (r.dataSet().size() - offset - 8 < wanted && r.ReceiveMore()) {
        }
        const size_t have = std::min<size_t>(wanted, r.dataSet().size() - size_t(offset) - 8);
        return std::span<const uint8_t>(r.dataSet()).subspan(size_t(offset) + 8, have);
    };
    for (;;) {
        if (offset + 8 > r.dataSet().size()) {
            if (!r.ReceiveMore()) return std::nullopt;
            continue;
        }
        const ElementHeader header = *HeaderAt(r.dataSet(), size_t(offset));
        if (header.tag == kPixelData) return size_t(offset);
        // The image box's own Presentation LUT: its reference read whole (it is short).
        if (header.tag == kReferencedLut && header.length != kUndefinedLength && header.length <= kMaxReferenceLength) {
            const auto reference = value(header.length);
            if (reference.size() < header.length) return std::nullopt;
            d.lutUid = ReferencedUid(reference);
        } else if (header.tag == kReferencedLut && header.length == kUndefinedLength) {
            inLutReference = true;
        } else if (header.tag == Tag(0xFFFE, 0xE0DD)) {
            inLutReference = false;
        } else if (header.tag == Tag(0x0008, 0x1155) && inLutReference && header.length <= 64) {
            const auto uid = value(header.length);
            if (uid.size() < header.length) return std::nullopt;
            d.lutUid = std::string(Unpadded(uid));
        }
        if (IsImageBoxAttribute(header.tag)) Remember(d, header.tag, value(std::min<uint32_t>(header.length, kDescriptionValueMost)));
        offset += Entered(header) ? 8 : 8 + uint64_t(header.length);
    }
}

// How the samples lie, as the image box classes allow them (PS3.3 C.13.5
// and C.13.6): monochrome images of 8 or 16 bits allocated, any stored
// width, signed or not, for the grayscale image box; RGB of 8 bits for the
// colour one.
struct SampleLayout {
    bool color = false;
    bool planes = false;    // colour by plane
    int bytesPerSample = 1;
    int shift = 0;          // High Bit + 1 - Bits Stored
    int bits = 8;           // Bits Stored
    bool isSigned = false;
    bool inverted = false;  // MONOCHROME1: the minimum is white
};

std::string_view Photometric(const ImageDescription& d) {
    std::string_view p(d.photometric, strnlen(d.photometric, sizeof d.photometric));
    while (!p.empty() && (p.back() == ' ' || p.back() == '\0')) p.remove_suffix(1);
    return p;
}

std::optional<SampleLayout> LayoutOf(const ImageDescription& d, bool colorClass) {
    SampleLayout s;
    const std::string_view photometric = Photometric(d);
    if (d.rows == 0 || d.columns == 0) return std::nullopt;
    if (colorClass) {
        if (photometric != "RGB" || d.samplesPerPixel.value_or(3) != 3 || d.bitsAllocated.value_or(8) != 8 ||
            d.bitsStored.value_or(8) != 8)
            return std::nullopt;
        s.color = true;
        // Planar Configuration says how the colours lie; without it, three
        // samples per pixel are read as planes.
        s.planes = d.planarConfiguration ? *d.planarConfiguration == 1 : d.samplesPerPixel.has_value();
        return s;
    }
    if ((photometric != "MONOCHROME1" && photometric != "MONOCHROME2") || d.samplesPerPixel.value_or(1) != 1 ||
        d.pixelRepresentation > 1)
        return std::nullopt;
    const uint16_t allocated = d.bitsAllocated.value_or(d.bitsStored.value_or(8) <= 8 ? 8 : 16);
    const uint16_t stored = d.bitsStored.value_or(allocated);
    const uint16_t high = d.highBit.value_or(uint16_t(stored - 1));
    if ((allocated != 8 && allocated != 16) || stored < 1 || stored > allocated || high + 1 < stored || high >= allocated)
        return std::nullopt;
    s.bytesPerSample = allocated / 8;
    s.bits = stored;
    s.shift = high + 1 - stored;
    s.isSigned = d.pixelRepresentation == 1;
    s.inverted = photometric == "MONOCHROME1";
    return s;
}

uint64_t BytesNeeded(const SampleLayout& s, uint64_t pixelCount) {
    return pixelCount * (s.color ? 3 : uint64_t(s.bytesPerSample));
}

// The gray level of each stored value: the whole stored range spread over
// 0..255, except 12 bits stored, whose values w print as trunc(w x 255/4096)
// (0..254) as they always have. Signed values are shifted to begin at 0.
// Through a Presentation LUT where the film asks for one.
struct LutUse {
    const PresentationLut* lut = nullptr;
    Densities densities;
};

std::vector<uint8_t> GrayLevels(const SampleLayout& s, bool negative, const LutUse& use) {
    const uint32_t count = 1u << s.bits, top = count - 1;
    std::vector<uint8_t> levels(count);
    for (uint32_t v = 0; v < count; ++v) {
        uint32_t level = s.bits == 12 ? (v * 255) >> 12 : (v * 255 + top / 2) / top;
        if (use.lut) {
            const int32_t value = s.isSigned ? int32_t(v) - int32_t(count / 2) : int32_t(v);
            level = ThroughLut(*use.lut, value, uint8_t(level), use.densities);
        }
        levels[v] = uint8_t(negative ? 255 - level : level);
    }
    return levels;
}

// The row loops of gray images: each sample's stored bits, signed ones
// moved to begin at 0, looked up.
VECTORISED void GrayRow8(const uint8_t* samples, uint8_t* gray, uint64_t w, const uint8_t* levels, int shift,
                         uint32_t mask, uint32_t sign) {
    for (uint64_t x = 0; x < w; ++x) gray[x] = levels[((uint32_t(samples[x]) >> shift) & mask) ^ sign];
}

VECTORISED void GrayRow16(const uint8_t* samples, uint8_t* gray, uint64_t w, const uint8_t* levels, int shift,
                          uint32_t mask, uint32_t sign) {
    for (uint64_t x = 0; x < w; ++x)
        gray[x] = levels[((uint32_t(samples[2 * x] | samples[2 * x + 1] << 8) >> shift) & mask) ^ sign];
}

// The usual cases computed rather than looked up, so that they vectorise:
// 8 bits in 8, and 12 bits in 16.
VECTORISED void GrayRow8Plain(const uint8_t* samples, uint8_t* gray, uint64_t w, bool negative) {
    for (uint64_t x = 0; x < w; ++x) gray[x] = negative ? uint8_t(255 - samples[x]) : samples[x];
}

VECTORISED void GrayRow12(const uint8_t* samples, uint8_t* gray, uint64_t w, bool negative) {
    for (uint64_t x = 0; x < w; ++x) {
        const uint8_t v = uint8_t(((uint32_t(samples[2 * x] | samples[2 * x + 1] << 8) & 0x0FFF) * 255) >> 12);
        gray[x] = negative ? uint8_t(255 - v) : v;
    }
}

// An image's samples as gray levels, or as blue-green-red triplets. Gray
// rows are converted as soon as their samples have come, while they are
// still in the cache; colour, which may come plane by plane, at the end.
class ImageConversion {
public:
    ImageConversion(const SampleLayout& s, const ImageDescription& d, bool reverse, const LutUse& use, uint8_t* out)
        : s_(s), d_(d), negative_(s.inverted != reverse), out_(out) {
        const bool plain = s.shift == 0 && !s.isSigned && !use.lut;
        usual8_ = plain && s.bytesPerSample == 1 && s.bits == 8;
        usual12_ = plain && s.bytesPerSample == 2 && s.bits == 12;
        if (!s.color && !usual8_ && !usual12_) levels_ = GrayLevels(s, negative_, use);
    }

    // The gray rows whose samples are all in `pixels` now.
    void Advance(std::span<const uint8_t> pixels) {
        if (s_.color) return;
        const uint64_t rowBytes = uint64_t(d_.columns) * uint64_t(s_.bytesPerSample);
        GrayRows(pixels, std::min<uint64_t>(d_.rows, pixels.size() / rowBytes));
    }

    // The whole image, its samples all in `pixels`.
    void Finish(std::span<const uint8_t> pixels) {
        if (s_.color) {
            ColorImage(pixels);
        } else {
            GrayRows(pixels, d_.rows);
        }
    }

private:
    void GrayRows(std::span<const uint8_t> pixels, uint64_t upTo) {
        const uint64_t w = d_.columns;
        const uint32_t mask = (1u << s_.bits) - 1, sign = s_.isSigned ? 1u << (s_.bits - 1) : 0;
        for (; done_ < upTo; ++done_) {
            const uint8_t* samples = pixels.data() + done_ * w * uint64_t(s_.bytesPerSample);
            uint8_t* gray = out_ + done_ * w;
            if (usual8_) {
                GrayRow8Plain(samples, gray, w, negative_);
            } else if (usual12_) {
                GrayRow12(samples, gray, w, negative_);
            } else if (s_.bytesPerSample == 1) {
                GrayRow8(samples, gray, w, levels_.data(), s_.shift, mask, sign);
            } else {
                GrayRow16(samples, gray, w, levels_.data(), s_.shift, mask, sign);
            }
        }
    }

    void ColorImage(std::span<const uint8_t> pixels) const {
        const uint64_t plane = uint64_t(d_.columns) * d_.rows;
        const uint8_t flip = negative_ ? 0xFF : 0x00;
        uint8_t* p = out_;
        for (uint64_t i = 0; i < plane; ++i, p += 3) {
            if (s_.planes) {
                p[2] = pixels[i] ^ flip, p[1] = pixels[plane + i] ^ flip, p[0] = pixels[2 * plane + i] ^ flip;
            } else {
                p[2] = pixels[3 * i] ^ flip, p[1] = pixels[3 * i + 1] ^ flip, p[0] = pixels[3 * i + 2] ^ flip;
            }
        }
    }

    const SampleLayout& s_;
    const ImageDescription& d_;
    const bool negative_;
    uint8_t* const out_;
    bool usual8_ = false, usual12_ = false;
    std::vector<uint8_t> levels_;
    uint64_t done_ = 0;  // gray rows converted
};

// The Presentation LUT referenced at the top level of the data set's
// bytes after the image: delimiters of the image sequence are stepped over.
std::optional<std::string> LutReferenceIn(std::span<const uint8_t> bytes) {
    size_t offset = 0;
    while (auto header = HeaderAt(bytes, offset)) {
        if (header->tag == kReferencedLut) {
            std::span<const uint8_t> value = bytes.subspan(offset + 8);
            const uint32_t length = header->length == kUndefinedLength ? MeasureUndefinedSequence(value) : header->length;
            if (length == 0 || length > value.size()) return std::nullopt;
            const std::string uid = ReferencedUid(value.first(length));
            return uid.empty() ? std::nullopt : std::optional(uid);
        }
        if (header->tag == Tag(0xFFFE, 0xE00D) || header->tag == Tag(0xFFFE, 0xE0DD)) {
            offset += 8;
        } else if (header->length == kUndefinedLength || header->length > bytes.size() - offset - 8) {
            return std::nullopt;  // nothing else is walked into
        } else {
            offset += 8 + size_t(header->length);
        }
    }
    return std::nullopt;
}

bool CollectPixelData(Request& r, PixelBuffer& pixels, size_t length, ImageConversion& conversion) {
    std::vector<Pdv> fragments;
    bool held = true;
    while (r.ReceiveFragments(fragments)) {
        for (const Pdv& pdv : fragments) held = held && pixels.Append(pdv.fragment, length);
        if (held) conversion.Advance(pixels.bytes());
    }
    return held;
}

// The image of the N-SET, read to its end and kept as it will print; a
// failure status when it cannot be.
Answer ReadImage(Request& r, PrintSession& s, const ImageDescription& d, size_t pixelData, bool colorClass, LutUse use,
                 CellImage& image) {
    const auto layout = LayoutOf(d, colorClass);
    if (!layout) return Answered(kStatusInvalidAttributeValue);
    // An image is kept only when all the pixels it describes came: Pixel
    // Data of undefined length (compressed), shorter than its rows and
    // columns need, longer than an image may be, or past the memory bound
    // is refused and harms no other image of the film.
    const uint32_t length = HeaderAt(r.dataSet(), pixelData)->length;
    const uint64_t needed = BytesNeeded(*layout, uint64_t(d.rows) * d.columns);
    if (length == kUndefinedLength || length < needed) return Answered(kStatusInvalidAttributeValue);
    if (length > kMaxPixelDataLength) return Answered(kStatusImageMemoryFull);
    image.columns = d.columns;
    image.rows = d.rows;
    image.color = layout->color;
    const uint64_t size = uint64_t(d.rows) * d.columns * (image.color ? 3 : 1);
    if (!image.memory.Resize(size)) return Answered(kStatusImageMemoryFull);
    image.samples = vx::AllocateLarge(size, vx::Content::Any, vx::Reuse::Yes);  // every byte converted below
    if (!image.samples) return Answered(kStatusImageMemoryFull);
    // Polarity is how the image must look, whatever the film mode.
    ImageConversion conversion(*layout, d, d.Reverse(), use, image.samples.get());
    PixelBuffer& pixels = s.pixels;
    const bool held = pixels.Reserve(length) &&
                      pixels.Append(std::span<const uint8_t>(r.dataSet()).subspan(pixelData + 8), length) &&
                      CollectPixelData(r, pixels, length, conversion);
    if (!held) return Answered(kStatusImageMemoryFull);
    if (pixels.size < needed) return Answered(kStatusInvalidAttributeValue);  // cut off
    // The image box's own Presentation LUT, where it follows the image (as
    // it does in tag order), wins over its film box's: converted again through it.
    if (const auto after = LutReferenceIn(pixels.tail)) {
        if (!(use.lut = s.objects.FindLut(*after))) return Answered(kStatusInvalidAttributeValue);
        ImageConversion(*layout, d, d.Reverse(), use, image.samples.get()).Finish(pixels.bytes());
    } else {
        conversion.Finish(pixels.bytes());
    }
    return {};
}

}  // namespace

bool IsImageBoxAttribute(uint32_t tag) {
    switch (tag) {
        PVX_IMAGE_BOX_ATTRIBUTES(PVX_IS_ATTRIBUTE)
        return true;
    default:
        return false;
    }
}

bool PixelBuffer::Reserve(size_t length) {
    size = 0;
    tail.clear();
    if (length <= capacity) return true;
    Release();
    // Every byte is written by the fragments before it is read.
    if (!memory.Resize(length) || !(block = vx::AllocateLarge(length, vx::Content::Any, vx::Reuse::Yes))) {
        Release();
        return false;
    }
    capacity = length;
    return true;
}

void PixelBuffer::Release() {
    block.reset();
    capacity = size = 0;
    memory.Resize(0);
}

bool PixelBuffer::Append(std::span<const uint8_t> fragment, size_t length) {
    const size_t n = std::min(fragment.size(), length - std::min(length, size));
    // What follows the value is kept as far as the tail goes, the rest read and dropped.
    const auto after = fragment.subspan(n);
    tail.insert(tail.end(), after.begin(), after.begin() + long(std::min(after.size(), kTailMost - tail.size())));
    if (n == 0) return true;
    if (size + n > capacity) return false;
    std::memcpy(block.get() + size, fragment.data(), n);
    size += n;
    return true;
}

Answer SetImageBox(Request& r, PrintSession& s) {
    const auto found = s.objects.FindImageBox(AddressedInstance(r));
    if (!found) return Answered(kStatusNoSuchInstance);
    FilmBox& box = *found->first;
    const size_t position = found->second;
    const bool colorClass = IsClass(r.command().requestedSopClassUid, kColorImageBoxClass) ||
                            IsClass(r.command().affectedSopClassUid, kColorImageBoxClass);
    // An image box is of its film box's class: a grayscale film's takes no colour N-SET, nor the reverse.
    if (colorClass != box.color) return Answered(kStatusSopClassNotSupported);
    ImageDescription d;
    const auto pixelData = FindPixelData(r, s, d);
    // Image Box Position, where given, names the same box as its UID.
    if (d.position && *d.position != position + 1) return Answered(kStatusInvalidAttributeValue);
    // Its own print, followed where the film is printed as requested; else
    // it prints as its film box prints every image, which is said (0x0116).
    std::optional<bool> ownSmooth = box.imageBoxes[position].smooth;
    double widthMm = box.imageBoxes[position].widthMm;
    uint16_t warning = kStatusSuccess;
    const bool filmSmooth = s.filmAsRequested && box.request.smooth;
    // What the response names as used: the term as sent where it is followed, else the film's.
    std::string magnificationUsed = filmSmooth ? "BILINEAR" : "REPLICATE";
    if (d.requestedSize) {
        double mm = 0;
        if (ParseImageSize(AsBytes(*d.requestedSize), mm) == Taken::Refused) return Answered(kStatusInvalidAttributeValue);
        if (!s.filmAsRequested && mm > 0) warning = kStatusValueOutOfRange;
        widthMm = s.filmAsRequested ? mm : 0;
    }
    if (d.magnification) {
        bool smooth = filmSmooth;
        const bool sent = !d.magnification->empty();
        const bool asSent = sent && ParseMagnification(AsBytes(*d.magnification), filmSmooth, smooth) == Taken::AsSent;
        if (sent && !asSent) warning = kStatusValueOutOfRange;
        if (!s.filmAsRequested && smooth != filmSmooth) warning = kStatusValueOutOfRange;
        ownSmooth = s.filmAsRequested && sent ? std::optional<bool>(smooth) : std::nullopt;
        if (s.filmAsRequested && asSent) magnificationUsed = *d.magnification;
    }
    if (d.AsksSmoothing()) warning = kStatusValueOutOfRange;
    // Its own Presentation LUT, else its film box's; one that does not exist cannot be followed.
    LutUse use{nullptr, box.densities};
    const std::string lutUid = d.lutUid.value_or(box.lutUid);
    if (!lutUid.empty() && !(use.lut = s.objects.FindLut(lutUid))) return Answered(kStatusInvalidAttributeValue);
    CellImage image;
    if (pixelData) {
        const Answer refused = ReadImage(r, s, d, *pixelData, colorClass, use, image);
        // The buffer serves the film's next image; one that was refused leaves no memory behind.
        if (refused.status != kStatusSuccess) {
            s.pixels.Release();
            box.imageBoxes[position].refusedForMemory = refused.status == kStatusImageMemoryFull;
            return refused;
        }
    }
    r.Drain();
    if (r.interrupted()) return {};  // no request: nothing is kept
    box.imageBoxes[position].smooth = ownSmooth;
    box.imageBoxes[position].widthMm = widthMm;
    // A second N-SET of a box replaces its image; an N-SET without Pixel Data keeps it.
    if (!image.empty()) {
        box.imageBoxes[position].image = std::move(image);
        box.imageBoxes[position].refusedForMemory = false;
        box.printed = false;
    }
    const uint32_t count = uint32_t(uint16_t(++box.imagesSet)) << 16;
    s.printing->events.Post(ImageBoxSet, count | 0x41);
    s.printing->events.Post(ImageBoxSet, count | 0x42);
    // Where the N-SET asked of its own print, the response names what is used:
    // the magnification, the requested size (empty where it is not followed)
    // and the smoothing type (empty: none here).
    const bool sizeAsked = d.requestedSize && !d.requestedSize->empty();
    if (!d.magnification && !sizeAsked && !d.AsksSmoothing()) return Answered(warning);
    vx::ByteWriter out(r.response());
    BeginPdu(out, r.command().contextId, kLastDataSetFragment);
    if (d.magnification) PutPaddedText(out, Tag(0x2010, 0x0060), magnificationUsed);
    if (d.AsksSmoothing()) PutPaddedText(out, Tag(0x2010, 0x0080), "");
    if (sizeAsked) PutPaddedText(out, Tag(0x2020, 0x0030), widthMm > 0 ? *d.requestedSize : std::string());
    return {warning, {}, FinishPdu(out)};
}

}  // namespace pvx
