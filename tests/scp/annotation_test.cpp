// Annotation boxes: what a film box's Annotation Display Format ID makes,
// what an N-SET of their text is answered, the texts' character sets, and
// the texts on the printed film, beside the images and never over them.
#include <gtest/gtest.h>

#include "dicom_text.h"
#include "pdf_check.h"
#include "print_session.h"

namespace {

using namespace test;

constexpr uint8_t kAnnotationContext = 7;

TEST(DicomText, CharacterSetsAreReadIntoUtf8) {
    const struct { const char* why; std::string bytes, characterSet; std::optional<std::string> utf8; } cases[] = {
        {"Latin-1", "M\xFCller ", "ISO_IR 100", "Müller"},
        {"no character set: Latin-1 as modalities mean it", "Ren\xE9", "", "René"},
        {"UTF-8", "Zo\xC3\xAB", "ISO_IR 192", "Zoë"},
        {"GB18030", "\xD5\xC5\xC8\xFD", "GB18030", "张三"},
        {"Cyrillic", "\xB8\xD2\xD0\xDD", "ISO_IR 144", "Иван"},
        {"control characters become blanks", "A\tB\x1B" "C", "ISO_IR 100", "A B C"},
        {"padding trimmed, either way", "  ABC \0", "ISO_IR 6 ", "ABC"},
        {"broken UTF-8", "\xC3(", "ISO_IR 192", std::nullopt},
        {"a character set not known", "ABC", "ISO_IR 999", std::nullopt},
        {"code extension", "ABC", "\\ISO 2022 IR 58", std::nullopt},
    };
    for (const auto& c : cases) {
        const std::span<const uint8_t> value(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size());
        EXPECT_EQ(pvx::TextAsUtf8(value, c.characterSet), c.utf8) << c.why;
    }
    std::string text = "张三ABC";
    EXPECT_TRUE(pvx::KeepCharacters(text, 3));
    EXPECT_EQ(text, "张三A") << "whole characters";
    EXPECT_FALSE(pvx::KeepCharacters(text, 3));
}

class Annotations : public PrintSession {
protected:
    void AssociateWithAnnotations(ServedConnection& c) {
        ASSERT_TRUE(SendBytes(c.peer(), AssociateRq("PRINTSCP", "MODALITY",
                                                    RequestItems({{1, kGrayscalePrint}, {kAnnotationContext, kAnnotationBox}}))));
        ASSERT_EQ(ReadPdu(c.peer())[0], 0x02);
    }
    // A film box of that format ID: its status, UID, image boxes and annotation boxes.
    struct Created {
        uint16_t status = 0xFFFF;
        std::string uid;
        std::vector<std::string> imageBoxes, annotationBoxes;
    };
    Created CreateAnnotatedFilmBox(ServedConnection& c, const std::string& format, const std::string& id) {
        const auto response = Ask(c, Request(0x0140, 3, kFilmBox, "", true),
                                  DataSetPdus(Cat({El(T(0x2010, 0x10), Str(format)), El(T(0x2010, 0x30), Str(id))})));
        Created created;
        created.status = Status(response);
        if (created.status != 0) return created;
        created.uid = UidText(response.at(T(0, 0x1000)));
        const Bytes data = Fragment(ReadDataSet(c));
        created.imageBoxes = ReferencedInstances(data);
        created.annotationBoxes = ReferencedInstances(data, T(0x2010, 0x0520));
        const std::string text(data.begin(), data.end());
        EXPECT_NE(text.find(kAnnotationBox), std::string::npos) << "named as annotation boxes";
        return created;
    }
    // The N-SET's status; the data set of its response, if any, in said_.
    uint16_t SetText(ServedConnection& c, const std::string& box, const Bytes& dataSet) {
        const auto response = Ask(c, Request(0x0120, 5, kAnnotationBox, box, true, kAnnotationContext),
                                  DataSetPdus(dataSet, 16372, kAnnotationContext));
        said_ = HasDataSet(response) ? Elements(Fragment(ReadDataSet(c))) : std::map<uint32_t, Bytes>{};
        return Status(response);
    }
    std::map<uint32_t, Bytes> said_;
    static Bytes Text(uint16_t position, const std::string& text, const std::string& characterSet = {}) {
        Bytes padded = Str(text);
        if (padded.size() % 2) padded.push_back(' ');
        Bytes set = Str(characterSet);
        if (set.size() % 2) set.push_back(' ');
        return Cat({characterSet.empty() ? Bytes{} : El(T(0x0008, 0x0005), set), El(T(0x2030, 0x10), U16(position)),
                    El(T(0x2030, 0x20), padded)});
    }
};

TEST_F(Annotations, AFormatIdMakesItsBoxesAndTheirTextsAreAnswered) {
    ServedConnection c;
    AssociateWithAnnotations(c);
    EXPECT_EQ(CreateAnnotatedFilmBox(c, "STANDARD\\1,1", "7").status, 0x0106) << "an ID not taken";
    const Created box = CreateAnnotatedFilmBox(c, "STANDARD\\1,1", "4");
    ASSERT_EQ(box.status, 0);
    ASSERT_EQ(box.annotationBoxes.size(), 4u);
    const struct { const char* why; Bytes dataSet; uint16_t status; } cases[] = {
        {"a text in its position", Text(1, "HEAD CT"), 0},
        {"another position of the film box", Text(4, "W 80 L 40"), 0},
        {"a position the format does not have", Text(5, "X"), 0x0106},
        {"position 0", Text(0, "X"), 0x0106},
        {"GB18030", Text(2, "\xD5\xC5\xC8\xFD", "GB18030"), 0},
        {"a character set not read", Text(2, "X", "ISO_IR 999"), 0x0106},
        {"bytes not of their character set", Text(2, "\xC3(", "ISO_IR 192"), 0x0106},
        {"control characters", Text(3, "A\x01" "B"), 0},
        {"64 KiB of text: its first 64 characters kept", Text(3, std::string(65536, 'x')), 0x0116},
    };
    for (const auto& tc : cases) EXPECT_EQ(SetText(c, box.annotationBoxes[0], tc.dataSet), tc.status) << tc.why;
    // The warning names the text that prints.
    ASSERT_EQ(said_.count(T(0x2030, 0x20)), 1u);
    EXPECT_EQ(said_.at(T(0x2030, 0x20)), Str(std::string(64, 'x')));
    EXPECT_EQ(SetText(c, box.annotationBoxes[0], Text(3, std::string(60, 'x') + "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", "ISO_IR 192")),
              0x0116);
    EXPECT_EQ(said_.at(T(0x0008, 0x05)), Str("ISO_IR 192")) << "in UTF-8";
    EXPECT_EQ(said_.at(T(0x2030, 0x20)), Str(std::string(60, 'x') + "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9")) << "64 characters";
    // The first box's text stands at position 3 now: another box may not take it over, and gets it once it is freed.
    EXPECT_EQ(SetText(c, box.annotationBoxes[1], Text(3, "OTHER")), 0x0106) << "a position another box's text holds";
    EXPECT_EQ(SetText(c, box.annotationBoxes[0], Text(1, "HEAD CT")), 0) << "the first box moves back";
    EXPECT_EQ(SetText(c, box.annotationBoxes[1], Text(3, "OTHER")), 0) << "the position it left is free";
    EXPECT_EQ(SetText(c, box.annotationBoxes[2], Text(1, "")), 0x0106) << "an empty text takes no held position either";
    EXPECT_EQ(SetText(c, "1.2.3", Text(1, "X")), 0x0112) << "no such annotation box";
    EXPECT_EQ(Status(Ask(c, Request(0x0120, 6, kAnnotationBox, box.annotationBoxes[1], true, 1),
                         DataSetPdus(Text(2, "X")))),
              0x0122)
        << "not on the print context";
}

// The film's texts print in bands along its top and bottom edges, light on
// the black film, beside the images: each image's cell keeps its own gray.
TEST_F(Annotations, TheTextsPrintBesideTheImagesNeverOverThem) {
    ServedConnection c;
    AssociateWithAnnotations(c);
    const Created box = CreateAnnotatedFilmBox(c, "STANDARD\\2,1", "2");
    ASSERT_EQ(box.status, 0);
    ASSERT_EQ(box.imageBoxes.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        const Bytes image = ImageBoxDataSet({256, 256}, Bytes(256 * 256, i == 0 ? 90 : 170));
        ASSERT_EQ(Status(Ask(c, Request(0x0120, 4, kGrayImageBox, box.imageBoxes[i], true), DataSetPdus(image))), 0);
    }
    ASSERT_EQ(SetText(c, box.annotationBoxes[0], Text(1, "HEAD CT 1")), 0);
    ASSERT_EQ(SetText(c, box.annotationBoxes[1], Text(2, "\xD5\xC5\xC8\xFD", "GB18030")), 0);
    ASSERT_EQ(Status(Ask(c, Request(0x0130, 7, kFilmBox, box.uid, false))), 0);
    c.Finish();
    EventCodes();  // the film printed
    const auto prints = FilesIn(prints_.path() / "prints");
    ASSERT_EQ(prints.size(), 1u);
    const GrayPage page = Rasterise(prints[0].string(), 100);

    // Rows of the page by what they hold: film (not white paper) and text (light ink on black).
    int filmTop = -1, filmBottom = -1;
    for (int y = 0; y < page.height; ++y) {
        if (page.At(page.width / 2, y) == 255 && page.At(5, y) == 255) continue;  // paper
        if (filmTop < 0) filmTop = y;
        filmBottom = y;
    }
    ASSERT_GE(filmTop, 0);
    const auto inkIn = [&](int top, int bottom) {
        int ink = 0;
        for (int y = top; y <= bottom; ++y)
            for (int x = 0; x < page.width; ++x) ink += page.At(x, y) > 200 && page.At(x, y) < 255 ? 1 : 0;
        return ink;
    };
    // The images' gray levels hold across their cells' middle band, and the rows of text lie above and below it.
    int imagesTop = -1, imagesBottom = -1;
    for (int y = filmTop; y <= filmBottom; ++y) {
        const int left = page.At(page.width / 4, y), right = page.At(page.width * 3 / 4, y);
        if (std::abs(left - 90) <= 3 && std::abs(right - 170) <= 3) {
            if (imagesTop < 0) imagesTop = y;
            imagesBottom = y;
        }
    }
    ASSERT_GT(imagesTop, filmTop) << "a band above the images";
    ASSERT_LT(imagesBottom, filmBottom) << "a band below them";
    EXPECT_GT(inkIn(filmTop, imagesTop - 1), 20) << "the first text above";
    EXPECT_GT(inkIn(imagesBottom + 1, filmBottom), 20) << "the second below";
    // No light ink where the images are (90, 170 and the darker separator between them).
    for (int y = imagesTop; y <= imagesBottom; ++y)
        for (int x = 0; x < page.width; ++x) ASSERT_LE(page.At(x, y), 175) << "over the images at " << x << "," << y;
}

// An administrator's formats for a title replace the default ones.
TEST_F(Annotations, ATitleTakesTheFormatsItsAdministratorGave) {
    ASSERT_EQ(SetAnnotationFormats("PRINTSCP", "LABELS=3 1=1"), 1);
    ServedConnection c;
    AssociateWithAnnotations(c);
    EXPECT_EQ(CreateAnnotatedFilmBox(c, "STANDARD\\1,1", "LABELS").annotationBoxes.size(), 3u);
    EXPECT_EQ(CreateAnnotatedFilmBox(c, "STANDARD\\1,1", "2").status, 0x0106) << "the defaults no longer hold";
    EXPECT_EQ(SetAnnotationFormats("PRINTSCP", "lower=1"), 0) << "not a format list";
    SetAnnotationFormats(nullptr, nullptr);
    EXPECT_EQ(CreateAnnotatedFilmBox(c, "STANDARD\\1,1", "2").annotationBoxes.size(), 2u);
}

}  // namespace
