// Basic Annotation Box: the texts of a film box, laid out by its Annotation
// Display Format ID, set by N-SET in the character set they name.
#include <algorithm>
#include <map>
#include <optional>
#include <mutex>
#include <string>

#include "dicom_text.h"
#include "message_writer.h"
#include "palisandervox.h"
#include "print_attributes.h"
#include "print_objects.h"

namespace pvx {
namespace {

// Text String is an LO: at most 64 characters are kept, the rest answered 0x0116.
constexpr size_t kMostCharacters = 64;
// Positions an administrator may give one format.
constexpr int kMostPositions = 16;

std::mutex formatsLock;
// Per called AE title, the formats its administrator gave: ID → positions.
std::map<std::string, std::map<std::string, int, std::less<>>, std::less<>>& formats =
    *new std::map<std::string, std::map<std::string, int, std::less<>>, std::less<>>;

}  // namespace

std::optional<int> AnnotationPositions(std::string_view aeTitle, std::string_view id) {
    {
        std::lock_guard guard(formatsLock);
        const auto own = formats.find(aeTitle);
        if (own != formats.end()) {
            const auto it = own->second.find(id);
            if (it == own->second.end()) return std::nullopt;
            return it->second;
        }
    }
    if (id.size() == 1 && id[0] >= '1' && id[0] <= '6') return id[0] - '0';
    return std::nullopt;
}

Answer SetAnnotationBox(Request& r, PrintSession& s) {
    const auto found = s.objects.FindAnnotationBox(AddressedInstance(r));
    if (!found) return Answered(kStatusNoSuchInstance);
    FilmBox& box = *found->first;
    const auto a = IndexAttributes<AnnotationBoxIndex>(r.dataSet());
    // The position the text goes to: the one named, where the film box has it.
    size_t position = found->second;
    if (a.annotationPosition.present()) {
        const uint16_t named = a.annotationPosition.u16();
        if (named < 1 || named > box.annotations.size()) return Answered(kStatusInvalidAttributeValue);
        position = named - 1u;
    }
    const std::string characterSet = a.specificCharacterSet.present()
                                         ? std::string(Unpadded(a.specificCharacterSet.value()))
                                         : s.objects.session ? s.objects.session->characterSet : std::string();
    std::optional<std::string> text = TextAsUtf8(a.textString.value(), characterSet);
    if (!text) return Answered(kStatusInvalidAttributeValue);  // a character set not read, or bytes not of it
    const bool cut = KeepCharacters(*text, kMostCharacters);
    // One position, one text: a position that holds another box's text is
    // refused, never silently taken over.
    const size_t self = found->second;
    AnnotationBox& slot = box.annotations[position];
    if (!slot.text.empty() && slot.textOf != self) return Answered(kStatusInvalidAttributeValue);
    // A box's text moves with its position: the one it held before is emptied.
    for (AnnotationBox& other : box.annotations)
        if (other.textOf == self) other.text.clear(), other.textOf = AnnotationBox::kNone;
    slot.text = std::move(*text);
    slot.textOf = slot.text.empty() ? AnnotationBox::kNone : self;
    if (!cut) return Answered(kStatusSuccess);
    // The response names the text that prints, in UTF-8 where it is more than ASCII.
    vx::ByteWriter out(r.response());
    BeginPdu(out, r.command().contextId, kLastDataSetFragment);
    if (std::any_of(slot.text.begin(), slot.text.end(), [](char c) { return uint8_t(c) > 0x7F; }))
        PutPaddedText(out, Tag(0x0008, 0x0005), "ISO_IR 192");
    PutPaddedText(out, Tag(0x2030, 0x0020), slot.text);
    return {kStatusValueOutOfRange, {}, FinishPdu(out)};
}


namespace {

// "ID=N ID=N …" read; nothing when it is not of that form.
std::optional<std::map<std::string, int, std::less<>>> ReadFormats(const char* list) {
    std::map<std::string, int, std::less<>> given;
    const std::string text = list ? list : "";
    for (size_t from = 0; from <= text.size();) {
        const size_t end = std::min(text.find(' ', from), text.size());
        const std::string word = text.substr(from, end - from);
        from = end + 1;
        if (word.empty()) continue;
        const size_t equals = word.find('=');
        // An ID is a CS value: up to 16 capitals, digits, blanks and underscores (no blank here).
        if (equals == 0 || equals == std::string::npos || equals > 16) return std::nullopt;
        for (const char c : word.substr(0, equals))
            if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return std::nullopt;
        const std::string count = word.substr(equals + 1);
        if (count.empty() || count.size() > 2 || count.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
        const int positions = std::stoi(count);
        if (positions < 1 || positions > kMostPositions) return std::nullopt;
        given[word.substr(0, equals)] = positions;
    }
    return given;
}

}  // namespace
}  // namespace pvx

PALISANDERVOX_API int32_t AnnotationFormatsValid(const char* list) { return pvx::ReadFormats(list) ? 1 : 0; }

PALISANDERVOX_API int32_t SetAnnotationFormats(const char* aeTitle, const char* list) {
    using namespace pvx;
    auto given = ReadFormats(list);
    if (!given) return 0;
    std::lock_guard guard(formatsLock);
    if (!aeTitle) {
        formats.clear();
    } else if (given->empty()) {
        formats.erase(aeTitle);
    } else {
        formats[aeTitle] = std::move(*given);
    }
    return 1;
}
