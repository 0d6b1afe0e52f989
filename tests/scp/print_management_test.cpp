#include <gtest/gtest.h>

#include <algorithm>

#include "pdf_check.h"
#include "print_session.h"

namespace {

using namespace test;

using PrintManagement = PrintSession;

Bytes Hex(std::initializer_list<int> bytes) { return Bytes(bytes.begin(), bytes.end()); }

TEST_F(PrintManagement, FilmSessionCreateIsAnsweredByteForByte) {
    ServedConnection c;
    Associate(c);
    Ask(c, Request(0x0140, 1, kFilmSession, "", true), DataSetPdus({}));
    Bytes expected = Hex({0x04, 0, 0, 0, 0, 0x72, 0, 0, 0, 0x6E, 0x01, 0x03, 0, 0, 0, 0, 4, 0, 0, 0, 0x60, 0, 0, 0});
    expected = Cat({expected, Hex({0, 0, 2, 0, 0x16, 0, 0, 0}), UidValue(kFilmSession),
                    Hex({0, 0, 0, 1, 2, 0, 0, 0, 0x40, 0x81}), Hex({0, 0, 0x20, 1, 2, 0, 0, 0, 1, 0}),
                    Hex({0, 0, 0, 8, 2, 0, 0, 0, 1, 2}), Hex({0, 0, 0, 9, 2, 0, 0, 0, 0, 0}),
                    Hex({0, 0, 0, 0x10, 0x12, 0, 0, 0}), Str("888.1.20130606.8.1")});
    EXPECT_EQ(lastCommand_.size(), 120u);
    EXPECT_EQ(lastCommand_, expected);

    const Bytes dataSet = ReadDataSet(c);
    const Bytes defaults = Cat({Hex({0x04, 0, 0, 0, 0, 62, 0, 0, 0, 58, 1, 2}), El(T(0x2000, 0x10), Str("1 ")),
                                El(T(0x2000, 0x20), Str("MED ")), El(T(0x2000, 0x30), Str("BLUE FILM ")),
                                El(T(0x2000, 0x40), Str("MAGAZINE"))});
    EXPECT_EQ(dataSet.size(), 68u);
    EXPECT_EQ(dataSet, defaults);
    c.Finish();
    EXPECT_EQ(EventCodes(), (std::vector<uint16_t>{AssociationAccepted, ObjectCreated, ConnectionClosed}));
    EXPECT_EQ(EventValues()[1], 0xFFFFFFFFu);
}

TEST_F(PrintManagement, FilmSessionCopiesInTableOrder) {
    const struct { const char* why; Bytes request; Bytes expected; } cases[] = {
        {"copies only", El(T(0x2000, 0x10), Str("2 ")),
         Cat({El(T(0x2000, 0x10), Str("2 ")), El(T(0x2000, 0x20), Str("MED ")), El(T(0x2000, 0x30), Str("BLUE FILM ")),
              El(T(0x2000, 0x40), Str("MAGAZINE"))})},
        {"label before copies, odd medium, owner, extra attribute dropped",
         Cat({El(T(0x0008, 0x0005), Str("ISO_IR 100")), El(T(0x2000, 0x50), Str("LABEL1")),
              El(T(0x2000, 0x10), Str("3 ")), El(T(0x2000, 0x30), Str("PAPER")), El(T(0x2000, 0x0A0), Str("X ")),
              El(T(0x2100, 0x160), Str("ME"))}),
         Cat({El(T(0x0008, 0x0005), Str("ISO_IR 100")), El(T(0x2000, 0x10), Str("3 ")), El(T(0x2000, 0x20), Str("MED ")),
              El(T(0x2000, 0x30), Str("PAPER")), El(T(0x2000, 0x40), Str("MAGAZINE")), El(T(0x2000, 0x50), Str("LABEL1")),
              El(T(0x2100, 0x160), Str("ME"))})},
    };
    for (const auto& tc : cases) {
        ServedConnection c;
        Associate(c);
        Ask(c, Request(0x0140, 2, kFilmSession, "", true), DataSetPdus(tc.request));
        EXPECT_EQ(Fragment(ReadDataSet(c)), tc.expected) << tc.why;
    }
}

TEST_F(PrintManagement, SpacePaddedClassIsNotAFilmSession) {
    ServedConnection c;
    Associate(c);
    Bytes request = Request(0x0140, 7, kFilmSession, "1.2.3.4", true);
    // Replace the NUL pad of the class UID by a space.
    const Bytes uid = UidValue(kFilmSession);
    auto at = std::search(request.begin(), request.end(), uid.begin(), uid.end());
    ASSERT_NE(at, request.end());
    *(at + long(uid.size()) - 1) = ' ';
    const auto response = Ask(c, request, DataSetPdus({}));
    EXPECT_EQ(response.at(T(0, 0x1000)), UidValue("1.2.3.4")) << "the request's own instance UID";
    EXPECT_EQ(response.at(T(0, 0x0800)), U16(0x0201));
    EXPECT_EQ(ReadDataSet(c).size(), 12u) << "an empty data set, so the SCU is not left waiting";
    c.Finish();
    EXPECT_EQ(EventCodes(), (std::vector<uint16_t>{AssociationAccepted, ConnectionClosed}));
}

TEST_F(PrintManagement, PrinterAndPrintJobStatus) {
    const struct { std::string classUid; size_t size; Bytes elements; } cases[] = {
        {kPrinter, 62,
         Cat({El(T(0x2110, 0x10), Str("NORMAL")), El(T(0x2110, 0x20), Str("NORMAL")),
              El(T(0x2110, 0x30), Cat({Str("Palisandervox"), Bytes{0}}))})},
        {kPrintJob, 54,
         Cat({El(T(0x2000, 0x20), Str("NORMAL")), El(T(0x2100, 0x20), Str("NORMAL")), El(T(0x2100, 0x30), Str("NORMAL"))})},
        {kFilmBox, 12, {}},
    };
    for (const auto& tc : cases) {
        ServedConnection c;
        Associate(c);
        const auto response = Ask(c, Request(0x0110, 3, tc.classUid, "1.2.840.10008.5.1.1.17", false));
        EXPECT_EQ(response.at(T(0, 0x0100)), U16(0x8110));
        EXPECT_EQ(response.at(T(0, 0x0800)), U16(0x0201));
        EXPECT_EQ(response.at(T(0, 0x0002)), UidValue(tc.classUid));
        EXPECT_EQ(response.at(T(0, 0x1000)), UidValue("1.2.840.10008.5.1.1.17"));
        const Bytes dataSet = ReadDataSet(c);
        EXPECT_EQ(dataSet.size(), tc.size);
        EXPECT_EQ(Fragment(dataSet), tc.elements);
        c.Finish();
        EXPECT_EQ(EventCodes(), (std::vector<uint16_t>{AssociationAccepted, PrinterStatusSent, ConnectionClosed}));
    }
}

Bytes FilmBoxRequest(const std::string& format, bool filmSessionReference = true) {
    Bytes d = El(T(0x2010, 0x10), Str(format));
    if (filmSessionReference) {
        d = Cat({d, Undefined(T(0x2010, 0x0500), Cat({Item(Cat({El(T(0x0008, 0x1150), UidValue(kFilmSession)),
                                                                El(T(0x0008, 0x1155), Str("888.1.20130606.8.1"))})),
                                                      SequenceEnd()}))});
    }
    return d;
}

TEST_F(PrintManagement, FilmBoxStandardFiveByFiveIs2006Bytes) {
    ServedConnection c;
    Associate(c);
    const auto response = Ask(c, Request(0x0140, 4, kFilmBox, "", true), DataSetPdus(FilmBoxRequest("STANDARD\\5,5")));
    EXPECT_EQ(response.at(T(0, 0x1000)), Str("888.2.20130606.8.2"));
    const Bytes dataSet = ReadDataSet(c);
    ASSERT_EQ(dataSet.size(), 2006u);
    const Bytes body = Fragment(dataSet);
    const Bytes head = Cat({El(T(0x2010, 0x10), Str("STANDARD\\5,5")), El(T(0x2010, 0x40), Str("PORTRAIT")),
                            El(T(0x2010, 0x50), Str("14INX17IN ")), El(T(0x2010, 0x60), Str("REPLICATE ")),
                            El(T(0x2010, 0x130), U16(300)), El(T(0x2010, 0x150), {})});
    const Bytes filmSession = Cat({Undefined(T(0x2010, 0x500), Cat({Item(Cat({El(T(0x0008, 0x1150), UidValue(kFilmSession)),
                                                                              El(T(0x0008, 0x1155), Str("888.1.20130606.8.1"))})),
                                                                    SequenceEnd()}))});
    ASSERT_EQ(filmSession.size(), 88u);
    Bytes items;
    for (int i = 0; i < 25; ++i) {
        char uid[32];
        std::snprintf(uid, sizeof uid, "2013.06.05.16.%04d", i);
        items = Cat({items, Item(Cat({El(T(0x0008, 0x1150), UidValue(kGrayImageBox)), El(T(0x0008, 0x1155), Str(uid))}))});
    }
    EXPECT_EQ(body, Cat({head, filmSession, Undefined(T(0x2010, 0x510), Cat({items, SequenceEnd()}))}));
    c.Finish();
    EXPECT_EQ(EventCodes(), (std::vector<uint16_t>{AssociationAccepted, ObjectCreated, ConnectionClosed}));
    EXPECT_EQ(EventValues()[1], (5u << 16) | 5u);
}

TEST_F(PrintManagement, DisplayFormatsAndColorImageBoxes) {
    const struct { std::string format; std::string sop; uint32_t event; size_t items; size_t itemSize; } cases[] = {
        {"standard\\2,3", kGrayscalePrint, (3u << 16) | 2, 6, 72},
        {"STANDARD\\3", kGrayscalePrint, 3, 0, 72},
        {"COL\\1,2,1", kGrayscalePrint, (2u << 16) | 1, 2, 72},
        {"ROW\\2,3", kColorPrint, (3u << 16) | 2, 6, 74},
        {"CUSTOM\\1", kGrayscalePrint, 0, 0, 72},
        {"STANDARD\\ 4,+2", kGrayscalePrint, (2u << 16) | 4, 8, 72},
        {"STANDARD\\100,100", kGrayscalePrint, 0, 0, 72},  // more cells than any film holds
        {"STANDARD\\8,8", kGrayscalePrint, (8u << 16) | 8, 64, 72},  // response above 4096 bytes
    };
    for (const auto& tc : cases) {
        ServedConnection c;
        Associate(c, tc.sop);
        Ask(c, Request(0x0140, 4, kFilmBox, "", true), DataSetPdus(El(T(0x2010, 0x10), Str(tc.format))));
        const Bytes body = Fragment(ReadDataSet(c));
        const size_t fixed = 8 + tc.format.size() + 16 + 18 + 18 + 10 + 8;
        EXPECT_EQ(body.size(), fixed + 16 + tc.items * tc.itemSize) << tc.format;
        EXPECT_EQ(Bytes(body.begin(), body.begin() + 8 + long(tc.format.size())), El(T(0x2010, 0x10), Str(tc.format)))
            << "echoed as received";
        c.Finish();
        EventCodes();
        EXPECT_EQ(EventValues()[1], tc.event) << tc.format;
        values_.clear();
    }
}

TEST_F(PrintManagement, UndefinedSequencesAreMeasuredAndEchoed) {
    const Bytes lut = Cat({Item(El(T(0x0008, 0x1155), Str("1.2.3.4.5.6"))), SequenceEnd()});
    const Bytes annotation = Cat({Item(Cat({El(T(0x0008, 0x1150), Str("1.2")), El(T(0x0008, 0x1155), Str("7."))})),
                                  SequenceEnd()});
    const Bytes request = Cat({El(T(0x2010, 0x10), Str("STANDARD\\1,1")), Undefined(T(0x2010, 0x520), annotation),
                               El(T(0x2010, 0x130), U16(250)), Undefined(T(0x2050, 0x500), lut),
                               El(T(0x2020, 0x50), Str("HIGH"))});
    ServedConnection c;
    Associate(c);
    Ask(c, Request(0x0140, 4, kFilmBox, "", true), DataSetPdus(request));
    const Bytes body = Fragment(ReadDataSet(c));
    // Max Density after the sequence was found: the walk went on behind the delimiter.
    const Bytes maxDensity = El(T(0x2010, 0x130), U16(250));
    EXPECT_NE(std::search(body.begin(), body.end(), maxDensity.begin(), maxDensity.end()), body.end());
    const Bytes tail = Cat({Undefined(T(0x2010, 0x520), annotation), El(T(0x2020, 0x50), Str("HIGH")),
                            Undefined(T(0x2050, 0x500), lut)});
    ASSERT_GE(body.size(), tail.size());
    EXPECT_EQ(Bytes(body.end() - long(tail.size()), body.end()), tail) << "resolution before the LUT sequence";
}

TEST_F(PrintManagement, ResponsesEchoWhatTheRequestNamed) {
    ServedConnection c;
    Associate(c);
    // N-SET of a presentation LUT with an odd-length instance UID and no data set.
    auto r = Ask(c, PData(1, 0x03, CommandSet({{T(0, 3), Str("1.2.840.10008.5.1.1.23")}, {T(0, 0x100), U16(0x120)},
                                                 {T(0, 0x110), U16(9)}, {T(0, 0x800), U16(0x101)},
                                                 {T(0, 0x1001), Str("1.2.345")}})));
    EXPECT_EQ(r.at(T(0, 0x1000)), Str("1.2.345")) << "odd length kept";
    EXPECT_EQ(r.at(T(0, 0x0002)), Str("1.2.840.10008.5.1.1.23"));
    EXPECT_EQ(r.at(T(0, 0x0900)), U16(0));
    // N-DELETE of the film box, the same tag twice in the command: the later one counts.
    r = Ask(c, PData(1, 0x03, CommandSet({{T(0, 3), UidValue(kFilmBox)}, {T(0, 0x100), U16(0x150)}, {T(0, 0x110), U16(1)},
                                          {T(0, 0x110), U16(10)}, {T(0, 0x800), U16(0x101)},
                                          {T(0, 0x1001), Str("888.2.20130606.8.2")}})));
    EXPECT_EQ(r.at(T(0, 0x0100)), U16(0x8150));
    EXPECT_EQ(r.at(T(0, 0x0120)), U16(10));
    EXPECT_EQ(r.at(T(0, 0x1000)), Str("888.2.20130606.8.2"));
    // N-ACTION echoes the Action Type ID; N-EVENT-REPORT the Event Type ID.
    r = Ask(c, Request(0x0130, 11, kFilmBox, "888.2.20130606.8.2", false));
    EXPECT_EQ(r.at(T(0, 0x0100)), U16(0x8130));
    EXPECT_EQ(r.at(T(0, 0x1008)), U16(1));
    r = Ask(c, PData(1, 0x03, CommandSet({{T(0, 2), UidValue(kPrinter)}, {T(0, 0x100), U16(0x100)}, {T(0, 0x110), U16(12)},
                                          {T(0, 0x800), U16(0x101)}, {T(0, 0x1002), U16(3)}})));
    EXPECT_EQ(r.at(T(0, 0x0100)), U16(0x8100));
    EXPECT_EQ(r.at(T(0, 0x1002)), U16(3));
    EXPECT_EQ(r.at(T(0, 0x1000)), Bytes{});
    // N-CREATE of another class without instance UID: empty instance UID, data set announced and sent empty.
    r = Ask(c, Request(0x0140, 13, "1.2.840.10008.5.1.1.23", "", false));
    EXPECT_EQ(r.at(T(0, 0x1000)), Bytes{});
    EXPECT_EQ(r.at(T(0, 0x0800)), U16(0x0201));
    EXPECT_EQ(ReadDataSet(c).size(), 12u);
    // A film session N-CREATE proposing its own instance UID gets the fixed one.
    r = Ask(c, Request(0x0140, 14, kFilmSession, "1.2.3.4.5", true), DataSetPdus({}));
    EXPECT_EQ(r.at(T(0, 0x1000)), Str("888.1.20130606.8.1"));
    ReadDataSet(c);
    c.Finish();
    EXPECT_EQ(EventCodes(), (std::vector<uint16_t>{AssociationAccepted, ImageBoxSet, ImageBoxSet, ObjectDeleted,
                                                   FilmPrinted, ObjectCreated, ConnectionClosed}))
        << "the N-ACTION without a film box prints an empty page";
}

TEST_F(PrintManagement, EchoOnAPrintAssociationIsAnswered) {
    ServedConnection c;
    Associate(c);
    const auto r = Ask(c, EchoRq(0x4321, UidValue(kVerification), 3));
    EXPECT_EQ(lastCommand_.size(), 90u);
    EXPECT_EQ(lastCommand_[10], 3) << "answered on the request's context";
    EXPECT_EQ(r.at(T(0, 0x0120)), U16(0x4321));
    EXPECT_EQ(r.at(T(0, 0x0100)), U16(0x8030));
    c.Finish();
    EXPECT_EQ(EventCodes(), (std::vector<uint16_t>{AssociationAccepted, EchoAnswered, ConnectionClosed}));
}

TEST_F(PrintManagement, DataSetOverSeveralPdusIsReadWhole) {
    ServedConnection c;
    Associate(c);
    // The film box data set in 5-byte fragments: the display format is found,
    // and the next PDU is taken as the next command.
    Ask(c, Request(0x0140, 4, kFilmBox, "", true), DataSetPdus(FilmBoxRequest("STANDARD\\2,1"), 5));
    EXPECT_EQ(Fragment(ReadDataSet(c)).size(), 90u + 88 + 16 + 2 * 72);
    const auto r = Ask(c, Request(0x0110, 5, kPrinter, "1.2.840.10008.5.1.1.17", false));
    EXPECT_EQ(r.at(T(0, 0x0100)), U16(0x8110));
    c.Finish();
    EventCodes();
    EXPECT_EQ(EventValues()[1], (1u << 16) | 2u);
}

TEST_F(PrintManagement, ElementsRunningPastTheirPduAreNotRead) {
    ServedConnection c;
    Associate(c);
    // A command element claiming 1000 bytes in a short PDU, then a data set element doing the same.
    Bytes command = CommandSet({{T(0, 2), UidValue(kFilmSession)}, {T(0, 0x100), U16(0x140)}, {T(0, 0x110), U16(1)},
                                {T(0, 0x800), U16(0)}});
    Bytes broken = command;
    Put(broken, T(0, 0x1000), Str("1.2"), 1000);
    Bytes dataSet;
    Put(dataSet, T(0x2000, 0x10), Str("1 "), 0xFFFFFF00);
    const auto r = Ask(c, PData(1, 0x03, broken), DataSetPdus(dataSet));
    EXPECT_EQ(r.at(T(0, 0x0100)), U16(0x8140));
    EXPECT_EQ(ReadDataSet(c).size(), 68u) << "defaults only";
    // A data set PDU whose PDV length runs past the body ends the data set.
    EXPECT_TRUE(SendBytes(c.peer(), Request(0x0140, 2, kFilmSession, "", true)));
    EXPECT_TRUE(SendBytes(c.peer(), Bytes{4, 0, 0, 0, 0, 8, 0, 0, 0, 0x40, 1, 2, 0, 0}));
    EXPECT_EQ(ReadPdu(c.peer()).size(), 120u);
    EXPECT_EQ(ReadDataSet(c).size(), 68u);
}

}  // namespace

namespace {

using namespace test;

using PrintManagementAudit = PrintSession;

TEST_F(PrintManagementAudit, RequestWithoutDataSetIsAnsweredWithDefaultsNotEarlierValues) {
    ServedConnection c;
    Associate(c);
    Ask(c, Request(0x0140, 1, kFilmSession, "", true), DataSetPdus(El(T(0x2000, 0x50), Str("STALE LABEL "))));
    EXPECT_EQ(ReadDataSet(c).size(), 88u);
    // A film box carrying a 200 KB attribute makes the data set buffer grow and move.
    const Bytes big = Cat({El(T(0x2010, 0x10), Str("STANDARD\\1,1")), El(T(0x2010, 0x0150), Bytes(200 * 1024, 'x'))});
    Ask(c, Request(0x0140, 2, kFilmBox, "", true), DataSetPdus(big));
    ReadDataSet(c);
    const struct { const char* why; Bytes request; size_t dataSetSize; } cases[] = {
        {"film session without data set: the four defaults", Request(0x0140, 3, kFilmSession, "", false), 68},
        {"film box without data set: the defaults and no image box", Request(0x0140, 4, kFilmBox, "", false),
         12 + 16 + 18 + 18 + 10 + 8 + 16},
    };
    for (const auto& tc : cases) {
        Ask(c, tc.request);
        const Bytes dataSet = ReadDataSet(c);
        EXPECT_EQ(dataSet.size(), tc.dataSetSize) << tc.why;
        EXPECT_EQ(Elements(Fragment(dataSet)).count(T(0x2000, 0x50)), 0u) << tc.why;
    }
}

TEST_F(PrintManagementAudit, FilmBoxWithoutDisplayFormatHasNoCells) {
    ServedConnection c;
    Associate(c);
    Ask(c, Request(0x0140, 4, kFilmBox, "", true), DataSetPdus(El(T(0x2010, 0x40), Str("LANDSCAPE "))));
    const auto body = Elements(Fragment(ReadDataSet(c)));
    EXPECT_EQ(body.count(T(0x2010, 0x10)), 0u);
    EXPECT_EQ(body.at(T(0x2010, 0x40)), Str("LANDSCAPE "));
    c.Finish();
    EXPECT_EQ(EventCodes(), (std::vector<uint16_t>{AssociationAccepted, ObjectCreated, ConnectionClosed}));
    EXPECT_EQ(EventValues()[1], 0u);
}

TEST_F(PrintManagementAudit, DataSetReplacedByReleaseOrAbortIsNotAnswered) {
    const struct { const char* why; Bytes instead; Bytes reply; } cases[] = {
        {"release: the release is answered, the N-SET is not", ReleaseRq(), ReleaseRp()},
        {"abort: nothing at all", Bytes{7, 0, 0, 0, 0, 4, 0, 0, 0, 0}, {}},
    };
    for (const auto& tc : cases) {
        ServedConnection c;
        Associate(c);
        ASSERT_TRUE(SendBytes(c.peer(), Cat({Request(0x0120, 2, kGrayImageBox, "2013.06.05.16.0000", true), tc.instead})));
        EXPECT_EQ(ReadPdu(c.peer()), tc.reply) << tc.why;
        EXPECT_TRUE(ClosedByServer(c.peer())) << tc.why;
        c.Finish();
        const auto codes = EventCodes();
        EXPECT_EQ(std::count(codes.begin(), codes.end(), ImageBoxSet), 0) << tc.why;
    }
}

}  // namespace

namespace {

using namespace test;

using PrintBehind = PrintSession;

// A 2 x 2 film of 2048 x 2048 images: its page takes the printer a while.
void ComposeLargeFilm(ServedConnection& c) {
    Bytes pixels(2048 * 2048);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 7 / 2048);
    const Bytes nset = Cat({Request(0x0120, 4, kGrayImageBox, "2013.06.05.16.0000", true),
                            DataSetPdus(ImageBoxDataSet({2048, 2048}, pixels))});
    EXPECT_TRUE(SendBytes(c.peer(), Cat({Request(0x0140, 3, kFilmBox, "", true),
                                         DataSetPdus(El(T(0x2010, 0x10), Str("STANDARD\\2,2")))})));
    ReadPdu(c.peer());
    ReadPdu(c.peer());
    for (int k = 0; k < 4; ++k) {
        EXPECT_TRUE(SendBytes(c.peer(), nset));
        EXPECT_FALSE(ReadPdu(c.peer(), 30000).empty());
    }
}

TEST_F(PrintBehind, DeleteIsAnsweredWhileThePagePrintsAndItsEventWaits) {
    ServedConnection c;
    Associate(c);
    ComposeLargeFilm(c);
    Ask(c, Request(0x0130, 5, kFilmBox, "888.2.20130606.8.2", false));
    const auto deleted = Ask(c, Request(0x0150, 6, kFilmBox, "888.2.20130606.8.2", false));
    EXPECT_EQ(deleted.at(T(0, 0x0100)), U16(0x8150)) << "answered at once";
    vx::EventMessage m;
    std::vector<uint16_t> early;
    while (events_.TryTake(m)) early.push_back(m.code);
    EXPECT_EQ(std::count(early.begin(), early.end(), ObjectDeleted), 0) << "the N-DELETE event waits behind the print";
    c.Finish();
    const auto codes = EventCodes();
    ASSERT_GE(codes.size(), 3u);
    EXPECT_EQ(std::vector<uint16_t>(codes.end() - 3, codes.end()),
              (std::vector<uint16_t>{FilmPrinted, ObjectDeleted, ConnectionClosed}));
    EXPECT_EQ(FilesIn(prints_.path() / "prints").size(), 1u);
}

}  // namespace
