// Contexts that speak Explicit VR Little Endian: data sets read into the
// service's Implicit VR as they arrive, whatever the fragments, and
// response data sets written back in Explicit VR; a film printed from such
// a context is the film of the same session in Implicit VR.
#include <gtest/gtest.h>

#include "explicit_vr.h"
#include "pdf_check.h"
#include "print_session.h"

namespace {

using namespace test;

// The same two elements in both encodings, with equal values and different headers, so either
// constant can be the input and the other the expected result. The UID text is padded to eight
// characters, since DICOM values have an even length.
const Bytes kRefs = Cat({Ex(T(0x0008, 0x1150), "UI", UidValue(kGrayImageBox)), Ex(T(0x0008, 0x1155), "UI", Str("1.2.3.4 "))});
const Bytes kImplicitRefs = Cat({El(T(0x0008, 0x1150), UidValue(kGrayImageBox)), El(T(0x0008, 0x1155), Str("1.2.3.4 "))});

// Feeds the bytes in pieces of `step`, the last one shorter: 20 bytes at step 13 go in as 13 and
// then 7. One `reading` serves every call, because it has to carry a header or value cut by a
// piece's end into the next. A step of 0 would never end, except on empty input, where the loop
// does not run.
Bytes Implicit(const Bytes& explicitBytes, size_t step) {
    pvx::ExplicitReading reading;
    std::vector<uint8_t> out;
    for (size_t at = 0; at < explicitBytes.size(); at += step) {
        const size_t n = std::min(step, explicitBytes.size() - at);
        pvx::ExplicitToImplicit(reading, std::span<const uint8_t>(explicitBytes).subspan(at, n), out);
    }
    return out;
}

TEST(ExplicitVr, DataSetsAreReadIntoImplicitVrWhateverTheFragments) {
    // 300 is more than one byte can hold, so both bytes of a length field count, and the value
    // spans many pieces at each of the small steps.
    const Bytes pixels(300, 0x5A);
    const Bytes undefinedSequence = Ex(T(0x2010, 0x0510), "SQ", Cat({Item(kRefs), SequenceEnd()}), 0xFFFFFFFF);
    const Bytes definedItem = DefinedItem(kRefs);
    const Bytes definedSequence = Ex(T(0x2010, 0x0510), "SQ", definedItem);
    // One expected result serves both forms of the sequence, as defined lengths come out as
    // undefined ones closed by delimiters.
    const Bytes expectedSequence = Undefined(T(0x2010, 0x0510), Cat({Item(kImplicitRefs), SequenceEnd()}));
    const struct { const char* why; Bytes in, out; } cases[] = {
        {"short and long headers", Cat({Ex(T(0x2010, 0x10), "ST", Str("STANDARD\\1,1")), Ex(T(0x2010, 0x130), "US", U16(300)),
                                        Ex(T(0x7FE0, 0x10), "OW", pixels)}),
         Cat({El(T(0x2010, 0x10), Str("STANDARD\\1,1")), El(T(0x2010, 0x130), U16(300)), El(T(0x7FE0, 0x10), pixels)})},
        {"undefined sequence and item", undefinedSequence, expectedSequence},
        {"defined sequence and item become undefined", definedSequence, expectedSequence},
        {"element after a defined sequence", Cat({definedSequence, Ex(T(0x2020, 0x10), "US", U16(1))}),
         Cat({expectedSequence, El(T(0x2020, 0x10), U16(1))})},
        {"empty defined item", Ex(T(0x2010, 0x0500), "SQ", DefinedItem({})),
         Undefined(T(0x2010, 0x0500), Cat({Item({}), SequenceEnd()}))},
    };
    for (const auto& c : cases) {
        // Whole first, then cut: step 1 splits every header and length at each byte, while 5 and
        // 13 divide neither the 8-byte nor the 12-byte header, so the cuts drift through the
        // fields.
        for (const size_t step : {c.in.size(), size_t(1), size_t(5), size_t(13)})
            EXPECT_EQ(Implicit(c.in, step), c.out) << c.why << ", fragments of " << step;
    }
}

// Elements of an Explicit VR data set at its top level: tag -> (VR, value).
std::map<uint32_t, std::pair<std::string, Bytes>> ExplicitElements(const Bytes& data) {
    std::map<uint32_t, std::pair<std::string, Bytes>> out;
    size_t at = 0;
    while (at + 8 <= data.size()) {
        // Group and element are each little endian, group first: the bytes 10 20 10 00 give
        // 0x20100010.
        const uint32_t tag = uint32_t(data[at] | data[at + 1] << 8) << 16 | (data[at + 2] | data[at + 3] << 8);
        const std::string vr(data.begin() + long(at) + 4, data.begin() + long(at) + 6);
        // These VRs have two reserved bytes after the VR and then a four-byte length, so their
        // value starts at 12; the others have a two-byte length at 6 and their value at 8.
        const bool longLength = vr == "OB" || vr == "OW" || vr == "SQ" || vr == "UN" || vr == "UT";
        const size_t header = longLength ? 12 : 8;
        const uint32_t length = longLength ? data[at + 8] | data[at + 9] << 8 | data[at + 10] << 16 | uint32_t(data[at + 11]) << 24
                                           : uint32_t(data[at + 6] | data[at + 7] << 8);
        if (length == 0xFFFFFFFF) {
            out[tag] = {vr, {}};
            return out;  // the rest is the sequence's
        }
        // A value that runs past the end stops the walk, and the elements found before it are
        // still returned.
        if (at + header + length > data.size()) break;
        out[tag] = {vr, Bytes(data.begin() + long(at + header), data.begin() + long(at + header + length))};
        at += header + length;
    }
    return out;
}

TEST(ExplicitVr, ResponsesAreWrittenWithTheirVrs) {
    // Implicit VR carries no VR, so the writer has to find each one from the tag; the empty
    // element shows that it does so without a value to look at.
    const Bytes implicitSet = Cat({El(T(0x2010, 0x10), Str("STANDARD\\1,1")), El(T(0x2010, 0x130), U16(300)),
                                   El(T(0x2010, 0x150), {}),
                                   Undefined(T(0x2010, 0x510), Cat({Item(kImplicitRefs), SequenceEnd()}))});
    const Bytes written = pvx::ImplicitToExplicit(implicitSet);
    EXPECT_EQ(written, Cat({Ex(T(0x2010, 0x10), "ST", Str("STANDARD\\1,1")), Ex(T(0x2010, 0x130), "US", U16(300)),
                            Ex(T(0x2010, 0x150), "ST", {}),
                            Ex(T(0x2010, 0x510), "SQ", Cat({Item(kRefs), SequenceEnd()}), 0xFFFFFFFF)}));
    // The round trip gives back identical bytes because the sequence here already has undefined
    // lengths; one of defined length would come back with delimiters.
    EXPECT_EQ(Implicit(written, 7), implicitSet) << "read back, the same data set";

    // A defined length is counted again in Explicit VR.
    Bytes definedSequence;
    Put(definedSequence, T(0x2010, 0x500), DefinedItem(kImplicitRefs));
    EXPECT_EQ(pvx::ImplicitToExplicit(definedSequence), Ex(T(0x2010, 0x500), "SQ", DefinedItem(kRefs)));
}

class ExplicitSession : public PrintSession {
protected:
    void PrintFilm(ServedConnection& c, bool explicitVr);
};

// One film, 1 x 1, of a 64 x 64 image dark on the left and light on the right.
void ExplicitSession::PrintFilm(ServedConnection& c, bool explicitVr) {
    // Only one transfer syntax is offered, so an accepted context can speak no other.
    const std::vector<std::string> syntax = {explicitVr ? kExplicitLE : kImplicitLE};
    ASSERT_TRUE(SendBytes(c.peer(), AssociateRq("PRINTSCP", {{1, kGrayscalePrint, syntax}})));
    ASSERT_EQ(ReadPdu(c.peer())[0], 0x02);
    const auto data = [&](const Bytes& implicitSet, const Bytes& explicitSet) {
        return DataSetPdus(explicitVr ? explicitSet : implicitSet);
    };
    auto response = Ask(c, Request(0x0140, 1, kFilmSession, "", true),
                          data(El(T(0x2000, 0x10), Str("1 ")), Ex(T(0x2000, 0x10), "IS", Str("1 "))));
    EXPECT_EQ(response.at(T(0, 0x0900)), U16(0));
    // The response's data set follows its command on the same connection, so it is read here
    // before the next request is sent.
    const Bytes session = Fragment(ReadDataSet(c));
    if (explicitVr) {
        EXPECT_EQ(ExplicitElements(session)[T(0x2000, 0x10)], std::make_pair(std::string("IS"), Str("1 ")));
    }

    response = Ask(c, Request(0x0140, 2, kFilmBox, "", true),
                     data(El(T(0x2010, 0x10), Str("STANDARD\\1,1")), Ex(T(0x2010, 0x10), "ST", Str("STANDARD\\1,1"))));
    EXPECT_EQ(response.at(T(0, 0x0900)), U16(0));
    const std::string filmBox = UidText(response.at(T(0, 0x1000)));
    const Bytes box = Fragment(ReadDataSet(c));
    // `ReferencedInstances` is given Implicit VR in both runs, so an explicit answer is converted
    // first, in one piece.
    const auto imageBoxes = ReferencedInstances(explicitVr ? Implicit(box, box.size()) : box);
    ASSERT_EQ(imageBoxes.size(), 1u);
    if (explicitVr) {
        const auto elements = ExplicitElements(box);
        EXPECT_EQ(elements.at(T(0x2010, 0x10)), std::make_pair(std::string("ST"), Str("STANDARD\\1,1")));
        EXPECT_EQ(elements.at(T(0x2010, 0x510)).first, "SQ");
    }

    Bytes pixels(64 * 64);
    // `i % 64` is the column: columns 0 to 31 are 40 and columns 32 to 63 are 200, in every row.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = i % 64 < 32 ? 40 : 200;
    const Bytes image = Cat({Ex(T(0x0028, 0x2), "US", U16(1)), Ex(T(0x0028, 0x4), "CS", Str("MONOCHROME2 ")),
                             Ex(T(0x0028, 0x10), "US", U16(64)), Ex(T(0x0028, 0x11), "US", U16(64)),
                             Ex(T(0x0028, 0x100), "US", U16(8)), Ex(T(0x0028, 0x101), "US", U16(8)),
                             Ex(T(0x0028, 0x102), "US", U16(7)), Ex(T(0x0028, 0x103), "US", U16(0)),
                             Ex(T(0x7FE0, 0x10), "OB", pixels)});
    // The image sits in an item and a sequence of defined length, so the service has to track
    // where both end while the pixels arrive in fragments.
    const Bytes explicitImageBox = Cat({Ex(T(0x2020, 0x10), "US", U16(1)), Ex(T(0x2020, 0x110), "SQ", DefinedItem(image))});
    // Small fragments, so that headers and pixels are cut anywhere.
    const Bytes implicitImageBox = ImageBoxDataSet({64, 64}, pixels);
    ASSERT_TRUE(SendBytes(c.peer(), Cat({Request(0x0120, 3, kGrayImageBox, imageBoxes[0], true),
                                         DataSetPdus(explicitVr ? explicitImageBox : implicitImageBox, 997)})));
    EXPECT_EQ(Elements(Fragment(ReadPdu(c.peer()))).at(T(0, 0x0900)), U16(0));
    // This N-ACTION on the film box is what prints. It names the instance the service gave in its
    // N-CREATE response and carries no data set.
    response = Ask(c, Request(0x0130, 4, kFilmBox, filmBox, false));
    EXPECT_EQ(response.at(T(0, 0x0900)), U16(0));
}

TEST_F(ExplicitSession, AFilmFromAnExplicitVrContextIsTheSameFilm) {
    std::vector<GrayPage> pages;
    // Implicit runs first, so `pages[0]` is the reference and `pages[1]` the film under test.
    for (const bool explicitVr : {false, true}) {
        ServedConnection c;
        PrintFilm(c, explicitVr);
        c.Finish();
        const auto codes = EventCodes();
        EXPECT_NE(std::find(codes.begin(), codes.end(), FilmPrinted), codes.end());
        const auto prints = FilesIn(prints_.path() / "prints");
        ASSERT_EQ(prints.size(), 1u);
        pages.push_back(Rasterise(prints[0].string(), 50));
        // Each round expects exactly one print, so the first film must be gone before the second
        // is made; otherwise the count would be 2.
        std::filesystem::remove(prints[0]);
    }
    // Two empty pages would compare equal, and the darkest pixel of an empty page could not be
    // read below.
    ASSERT_GT(pages[0].pixels.size(), 0u);
    EXPECT_EQ(pages[1].pixels, pages[0].pixels) << "the same film in its pixels";
    const auto [dark, light] = std::minmax_element(pages[1].pixels.begin(), pages[1].pixels.end());
    // Two blank pages would also match each other; a darkest pixel between 37 and 43 shows that
    // the image's dark half, sent as 40, was printed.
    EXPECT_NEAR(*dark, 40, 3) << "the image is on the page";
}

}  // namespace
