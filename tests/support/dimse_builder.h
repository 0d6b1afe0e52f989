// DIMSE commands and print data sets as an SCU sends them, for tests.
#pragma once

#include <algorithm>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "dicom_peer.h"

namespace test {

inline uint32_t T(uint16_t group, uint16_t element) { return uint32_t(group) << 16 | element; }

inline void Put(Bytes& out, uint32_t tag, const Bytes& value, uint32_t length) {
    PutElement(out, uint16_t(tag >> 16), uint16_t(tag), value);
    const size_t at = out.size() - value.size() - 4;
    for (int i = 0; i < 4; ++i) out[at + i] = uint8_t(length >> (8 * i));
}
inline void Put(Bytes& out, uint32_t tag, const Bytes& value) { Put(out, tag, value, uint32_t(value.size())); }
inline Bytes Str(const std::string& s) { return Bytes(s.begin(), s.end()); }
inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}
inline Bytes El(uint32_t tag, const Bytes& value) {
    Bytes b;
    Put(b, tag, value);
    return b;
}
inline Bytes Undefined(uint32_t tag, const Bytes& content) {
    Bytes b;
    Put(b, tag, content, 0xFFFFFFFF);
    return b;
}
inline Bytes Item(const Bytes& content) { return Undefined(T(0xFFFE, 0xE000), Cat({content, El(T(0xFFFE, 0xE00D), {})})); }
inline Bytes SequenceEnd() { return El(T(0xFFFE, 0xE0DD), {}); }

// An Explicit VR Little Endian element: tag, VR, and a 16- or 32-bit length as the VR has it.
inline Bytes Ex(uint32_t tag, const std::string& vr, const Bytes& value, uint32_t length) {
    const bool longLength = vr == "OB" || vr == "OW" || vr == "SQ" || vr == "UN" || vr == "UT";
    Bytes b = {uint8_t(tag >> 16), uint8_t(tag >> 24), uint8_t(tag), uint8_t(tag >> 8), uint8_t(vr[0]), uint8_t(vr[1])};
    if (longLength) {
        b.insert(b.end(), {0, 0});
        const Bytes l = U32(length);
        b.insert(b.end(), l.begin(), l.end());
    } else {
        b.insert(b.end(), {uint8_t(length), uint8_t(length >> 8)});
    }
    b.insert(b.end(), value.begin(), value.end());
    return b;
}
inline Bytes Ex(uint32_t tag, const std::string& vr, const Bytes& value) { return Ex(tag, vr, value, uint32_t(value.size())); }
// An item of defined length (either encoding).
inline Bytes DefinedItem(const Bytes& content) {
    Bytes b;
    Put(b, T(0xFFFE, 0xE000), content);
    return b;
}

inline const std::string kFilmSession = "1.2.840.10008.5.1.1.1";
inline const std::string kFilmBox = "1.2.840.10008.5.1.1.2";
inline const std::string kGrayImageBox = "1.2.840.10008.5.1.1.4";
inline const std::string kColorImageBox = "1.2.840.10008.5.1.1.4.1";
inline const std::string kPrinter = "1.2.840.10008.5.1.1.16";
inline const std::string kPresentationLut = "1.2.840.10008.5.1.1.23";

// A command set with its group length in front, elements in the order given.
inline Bytes CommandSet(const std::vector<std::pair<uint32_t, Bytes>>& elements) {
    Bytes rest;
    for (const auto& [tag, value] : elements) Put(rest, tag, value);
    Bytes command;
    Put(command, T(0, 0), U32(uint32_t(rest.size())));
    command.insert(command.end(), rest.begin(), rest.end());
    return command;
}

// An N-service request: Affected (N-CREATE) or Requested class and instance.
inline Bytes Request(uint16_t field, uint16_t messageId, const std::string& classUid, const std::string& instance,
                     bool dataSet, uint8_t contextId = 1, uint16_t actionTypeId = 1) {
    const bool affected = field == 0x0140 || field == 0x0100;
    std::vector<std::pair<uint32_t, Bytes>> e;
    e.push_back({T(0, affected ? 0x0002 : 0x0003), UidValue(classUid)});
    e.push_back({T(0, 0x0100), U16(field)});
    e.push_back({T(0, 0x0110), U16(messageId)});
    e.push_back({T(0, 0x0800), U16(dataSet ? 0x0000 : 0x0101)});
    if (!instance.empty()) e.push_back({T(0, affected ? 0x1000 : 0x1001), UidValue(instance)});
    if (field == 0x0130) e.push_back({T(0, 0x1008), U16(actionTypeId)});
    return PData(contextId, 0x03, CommandSet(e));
}

// The data set split into P-DATA-TF PDUs of at most `maxFragment` bytes each.
inline Bytes DataSetPdus(const Bytes& dataSet, size_t maxFragment = 16372, uint8_t contextId = 1) {
    Bytes all;
    size_t at = 0;
    do {
        const size_t n = std::min(maxFragment, dataSet.size() - at);
        const bool last = at + n == dataSet.size();
        const Bytes pdu = PData(contextId, last ? 0x02 : 0x00, Bytes(dataSet.begin() + long(at), dataSet.begin() + long(at + n)));
        all.insert(all.end(), pdu.begin(), pdu.end());
        at += n;
    } while (at < dataSet.size());
    return all;
}

struct ImageDescription {
    uint16_t rows, columns;
    std::string photometric = "MONOCHROME2";
    uint16_t bitsAllocated = 8, bitsStored = 8;
    uint16_t samplesPerPixel = 1;
    bool withSamples = true;
    int planarConfiguration = -1;  // -1: no Planar Configuration element
    std::string polarity = {};     // the image box's Polarity; empty: none
    int highBit = -1;              // -1: Bits Stored - 1
    uint16_t pixelRepresentation = 0;
    uint16_t position = 0;         // Image Box Position; 0: none
};

// An image box N-SET data set: the image sequence with one item holding the image.
inline Bytes ImageBoxDataSet(const ImageDescription& s, const Bytes& pixels, bool color = false) {
    Bytes image;
    if (s.withSamples) Put(image, T(0x0028, 0x0002), U16(s.samplesPerPixel));
    Bytes photometric = Str(s.photometric);
    if (photometric.size() % 2) photometric.push_back(' ');
    Put(image, T(0x0028, 0x0004), photometric);
    if (s.planarConfiguration >= 0) Put(image, T(0x0028, 0x0006), U16(uint16_t(s.planarConfiguration)));
    Put(image, T(0x0028, 0x0010), U16(s.rows));
    Put(image, T(0x0028, 0x0011), U16(s.columns));
    Put(image, T(0x0028, 0x0100), U16(s.bitsAllocated));
    Put(image, T(0x0028, 0x0101), U16(s.bitsStored));
    Put(image, T(0x0028, 0x0102), U16(uint16_t(s.highBit < 0 ? s.bitsStored - 1 : s.highBit)));
    Put(image, T(0x0028, 0x0103), U16(s.pixelRepresentation));
    Put(image, T(0x7FE0, 0x0010), pixels);
    Bytes position, polarity;
    if (s.position) Put(position, T(0x2020, 0x0010), U16(s.position));
    if (!s.polarity.empty()) Put(polarity, T(0x2020, 0x0020), Str(s.polarity));
    return Cat({position, polarity,
                Undefined(T(0x2020, color ? 0x0111 : 0x0110), Cat({Item(image), SequenceEnd()}))});
}

// Elements of a command or data set fragment, by tag (the last one of a tag wins).
inline std::map<uint32_t, Bytes> Elements(const Bytes& fragment) {
    std::map<uint32_t, Bytes> out;
    size_t at = 0;
    while (at + 8 <= fragment.size()) {
        const uint32_t tag = uint32_t(fragment[at] | fragment[at + 1] << 8) << 16 | (fragment[at + 2] | fragment[at + 3] << 8);
        const uint32_t length = fragment[at + 4] | fragment[at + 5] << 8 | fragment[at + 6] << 16 | uint32_t(fragment[at + 7]) << 24;
        if (length == 0xFFFFFFFF || at + 8 + length > fragment.size()) break;
        out[tag] = Bytes(fragment.begin() + long(at) + 8, fragment.begin() + long(at + 8 + length));
        at += 8 + length;
    }
    return out;
}

// Every element of an Implicit VR data set with its values, those inside
// sequences (of undefined length, their items too) as well, in order; the
// sequences themselves are left out.
inline std::vector<std::pair<uint32_t, Bytes>> FlatElements(const Bytes& d) {
    std::vector<std::pair<uint32_t, Bytes>> out;
    size_t at = 0;
    while (at + 8 <= d.size()) {
        const uint32_t tag = uint32_t(d[at] | d[at + 1] << 8) << 16 | uint32_t(d[at + 2] | d[at + 3] << 8);
        const uint32_t length = d[at + 4] | d[at + 5] << 8 | d[at + 6] << 16 | uint32_t(d[at + 7]) << 24;
        at += 8;
        if (length == 0xFFFFFFFF || tag >> 16 == 0xFFFE) continue;  // into a sequence or item; past a delimiter
        if (at + length > d.size()) break;
        out.push_back({tag, Bytes(d.begin() + long(at), d.begin() + long(at + length))});
        at += length;
    }
    return out;
}

inline Bytes Fragment(const Bytes& pdu) { return pdu.size() >= 12 ? Bytes(pdu.begin() + 12, pdu.end()) : Bytes{}; }

// The Status of a response command PDU; 0xFFFF without one.
inline uint16_t StatusOf(const Bytes& pdu) {
    const auto e = Elements(Fragment(pdu));
    const auto it = e.find(T(0, 0x0900));
    return it == e.end() || it->second.size() < 2 ? 0xFFFF : uint16_t(it->second[0] | it->second[1] << 8);
}

// A UID value as text, its NUL padding gone.
inline std::string UidText(const Bytes& value) {
    std::string text(value.begin(), value.end());
    while (!text.empty() && (text.back() == '\0' || text.back() == ' ')) text.pop_back();
    return text;
}

// The Referenced SOP Instance UIDs of a top-level sequence of an Implicit VR
// data set (the image boxes of a film box N-CREATE response, say), in
// order; the sequence and its items of defined or undefined length.
inline std::vector<std::string> ReferencedInstances(const Bytes& d, uint32_t sequenceTag = T(0x2010, 0x0510)) {
    const auto tagAt = [&](size_t i) { return uint32_t(d[i] | d[i + 1] << 8) << 16 | uint32_t(d[i + 2] | d[i + 3] << 8); };
    const auto lengthAt = [&](size_t i) {
        return uint32_t(d[i + 4] | d[i + 5] << 8 | d[i + 6] << 16 | uint32_t(d[i + 7]) << 24);
    };
    // Past an element whose value has undefined length: to its sequence delimiter, nested ones skipped.
    const auto past = [&](size_t at, auto& self) -> size_t {
        at += 8;
        while (at + 8 <= d.size()) {
            const uint32_t tag = tagAt(at), length = lengthAt(at);
            if (tag == T(0xFFFE, 0xE0DD)) return at + 8;
            if (tag == T(0xFFFE, 0xE000) || tag == T(0xFFFE, 0xE00D)) {
                at += tag == T(0xFFFE, 0xE000) && length != 0xFFFFFFFF ? 8 + size_t(length) : 8;
            } else {
                at = length == 0xFFFFFFFF ? self(at, self) : at + 8 + size_t(length);
            }
        }
        return d.size();
    };
    // Top-level elements, stepped over, until the sequence.
    size_t i = 0, end = d.size();
    for (;;) {
        if (i + 8 > d.size()) return {};
        const uint32_t length = lengthAt(i);
        if (tagAt(i) == sequenceTag) {
            if (length != 0xFFFFFFFF) end = std::min(d.size(), i + 8 + size_t(length));
            i += 8;
            break;
        }
        i = length == 0xFFFFFFFF ? past(i, past) : i + 8 + size_t(length);
    }
    std::vector<std::string> uids;
    while (i + 8 <= end) {
        const uint32_t tag = tagAt(i), length = lengthAt(i);
        if (tag == T(0xFFFE, 0xE0DD)) break;
        if (tag == T(0xFFFE, 0xE000) || tag == T(0xFFFE, 0xE00D)) {
            i += 8;
            continue;
        }
        if (i + 8 + size_t(length) > end) break;
        if (tag == T(0x0008, 0x1155)) uids.push_back(UidText(Bytes(d.begin() + long(i) + 8, d.begin() + long(i + 8 + length))));
        i += 8 + size_t(length);
    }
    return uids;
}

}  // namespace test
