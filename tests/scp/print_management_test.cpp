/*
 * Drives a DICOM print server over real connections and checks its answers down to the byte, along
 * with the events it logs. A test opens a ServedConnection, negotiates presentation contexts, and
 * sends commands with Ask, which returns the response command's elements. Where that response
 * announces a data set, ReadDataSet has to take it off the stream before the next Ask, or it would
 * be read as the next answer. Finish ends the connection, after which EventCodes gives the logged
 * events in order and EventValues the value beside each; the code calls them in that order. The
 * printer condition table needs no connection and calls its mapping directly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "image_memory.h"
#include "pdf_check.h"
#include "print_objects.h"
#include "print_session.h"

namespace {

using namespace test;

using PrintManagement = PrintSession;

// Takes ints so that header bytes can be written as plain numbers; the iterator constructor
// narrows them one by one, so keep values within 0 to 255.
Bytes Hex(std::initializer_list<int> bytes) { return Bytes(bytes.begin(), bytes.end()); }

// PrintManagement is an alias of PrintSession, as the other suite names below are: one fixture,
// several suite names in the test report.
TEST_F(PrintManagement, FilmSessionCreateIsAnsweredByteForByte) {
    ServedConnection c;
    Associate(c);
    // The instance UID is left empty here, so the server has to make one up and return it in
    // (0000,1000).
    const auto r = Ask(c, Request(0x0140, 1, kFilmSession, "", true), DataSetPdus({}));
    // A UID of its own: under 2.25, NUL-padded to even length, within 64 characters.
    const Bytes uid = r.at(T(0, 0x1000));
    // The UID is random per run, so its form is checked here and the value itself is then reused
    // in the expected command below.
    EXPECT_EQ(uid.size() % 2, 0u);
    EXPECT_LE(uid.size(), 64u);
    EXPECT_EQ(UidText(uid).rfind("2.25.", 0), 0u) << UidText(uid);
    // The group length counts what follows its own element. From the whole PDU that leaves out 24
    // bytes: 6 of PDU header, 4 of PDV length, 2 for context and control, and 12 for the group
    // length element itself. 0x8140 is the request's 0x0140 with the response bit set, and a data
    // set type other than 0x0101 says that a data set follows.
    EXPECT_EQ(Elements(Fragment(lastCommand_)),
              (std::map<uint32_t, Bytes>{{T(0, 0), U32(uint32_t(lastCommand_.size() - 24))}, {T(0, 2), UidValue(kFilmSession)},
                                         {T(0, 0x100), U16(0x8140)}, {T(0, 0x120), U16(1)}, {T(0, 0x800), U16(0x0201)},
                                         {T(0, 0x900), U16(0)}, {T(0, 0x1000), uid}}));

    const Bytes dataSet = ReadDataSet(c);
    // Medium Type PAPER: what the printers here print on.
    const Bytes defaults = Cat({Hex({0x04, 0, 0, 0, 0, 58, 0, 0, 0, 54, 1, 2}), El(T(0x2000, 0x10), Str("1 ")),
                                El(T(0x2000, 0x20), Str("MED ")), El(T(0x2000, 0x30), Str("PAPER ")),
                                El(T(0x2000, 0x40), Str("MAGAZINE"))});
    // The four elements take 10 + 12 + 14 + 16 = 52 bytes. Context and control bytes make that 54,
    // the PDV length field 58, and the PDU header 64, which are the numbers in the expected header
    // above. Other tests use 64 as shorthand for "defaults and nothing more".
    EXPECT_EQ(dataSet.size(), 64u);
    EXPECT_EQ(dataSet, defaults);
    c.Finish();
    EXPECT_EQ(EventCodes(), (std::vector<uint16_t>{AssociationAccepted, ObjectCreated, ConnectionDropped}));
    // A film session has no layout to report, so its creation carries all ones where a film box's
    // creation carries rows and columns.
    EXPECT_EQ(EventValues()[1], 0xFFFFFFFFu);
}

TEST_F(PrintManagement, FilmSessionCopiesInTableOrder) {
    // The second request is out of tag order on purpose: the label (2000,0050) comes before the
    // copies (2000,0010), yet the answer is in ascending order. The five-byte "PAPER" comes back
    // as sent, without a pad, while the attributes that were not sent are filled from the
    // defaults. (2000,00A0) is not among those echoed.
    const struct { const char* why; Bytes request; Bytes expected; } cases[] = {
        // The printer's defaults print one copy: the response names it.
        {"copies only", El(T(0x2000, 0x10), Str("2 ")),
         Cat({El(T(0x2000, 0x10), Str("1 ")), El(T(0x2000, 0x20), Str("MED ")), El(T(0x2000, 0x30), Str("PAPER ")),
              El(T(0x2000, 0x40), Str("MAGAZINE"))})},
        {"label before copies, odd medium, owner, extra attribute dropped",
         Cat({El(T(0x0008, 0x0005), Str("ISO_IR 100")), El(T(0x2000, 0x50), Str("LABEL1")),
              El(T(0x2000, 0x10), Str("3 ")), El(T(0x2000, 0x30), Str("PAPER")), El(T(0x2000, 0x0A0), Str("X ")),
              El(T(0x2100, 0x160), Str("ME"))}),
         Cat({El(T(0x0008, 0x0005), Str("ISO_IR 100")), El(T(0x2000, 0x10), Str("1 ")), El(T(0x2000, 0x20), Str("MED ")),
              El(T(0x2000, 0x30), Str("PAPER")), El(T(0x2000, 0x40), Str("MAGAZINE")), El(T(0x2000, 0x50), Str("LABEL1")),
              El(T(0x2100, 0x160), Str("ME"))})},
    };
    // Each case gets its own association, so no film session of an earlier case can show up in its
    // answer.
    for (const auto& tc : cases) {
        ServedConnection c;
        Associate(c);
        Ask(c, Request(0x0140, 2, kFilmSession, "", true), DataSetPdus(tc.request));
        EXPECT_EQ(Fragment(ReadDataSet(c)), tc.expected) << tc.why;
    }
}

TEST_F(PrintManagement, TheScusOwnUidIsKeptAndAPaddedClassIsStillItsClass) {
    ServedConnection c;
    Associate(c);
    Bytes request = Request(0x0140, 7, kFilmSession, "1.2.3.4", true);
    // Replace the NUL pad of the class UID by a space.
    const Bytes uid = UidValue(kFilmSession);
    // Finds the padded UID inside the finished PDU, so one byte can change without touching any
    // length field. This relies on the class UID being odd in length: its last byte is then the
    // pad and not a digit.
    auto at = std::search(request.begin(), request.end(), uid.begin(), uid.end());
    // Has to stop the test here, since the next line writes through the iterator.
    ASSERT_NE(at, request.end());
    *(at + long(uid.size()) - 1) = ' ';
    const auto response = Ask(c, request, DataSetPdus({}));
    EXPECT_EQ(Status(response), 0);
    EXPECT_EQ(response.at(T(0, 0x1000)), UidValue("1.2.3.4")) << "the SCU's own instance UID";
    EXPECT_EQ(ReadDataSet(c).size(), 64u);
    // A film box of that UID: a duplicate.
    const auto duplicate = Ask(c, Request(0x0140, 8, kFilmBox, "1.2.3.4", true), DataSetPdus(El(T(0x2010, 0x10), Str("STANDARD\\1,1"))));
    // The UID is taken by the film session, and instance UIDs are shared across classes, so
    // another class does not make it free. No data set follows a refusal, so none is read.
    EXPECT_EQ(Status(duplicate), 0x0111);
    c.Finish();
    EXPECT_EQ(EventCodes(), (std::vector<uint16_t>{AssociationAccepted, ObjectCreated, RequestRefused, ConnectionDropped}));
    // A refusal's value holds the status in the upper half and the command field in the lower,
    // here 0x01110140.
    EXPECT_EQ(EventValues()[2], 0x0111u << 16 | 0x0140);
}

TEST_F(PrintManagement, PrinterStatus) {
    const Bytes normal = El(T(0x2110, 0x10), Str("NORMAL")), info = El(T(0x2110, 0x20), Str("NORMAL")),
                name = El(T(0x2110, 0x30), Str("Palisandervox "));
    // Builds the attribute list for an N-GET: group first, then element, as two 16-bit values. T
    // keeps the group in the upper half, so writing the tag as one little-endian 32-bit number
    // would put the element first.
    const auto asking = [](std::initializer_list<uint32_t> tags) {
        Bytes list;
        for (uint32_t tag : tags) list = Cat({list, U16(uint16_t(tag >> 16)), U16(uint16_t(tag))});
        return list;
    };
    // An empty attribute list asks for everything. The checks are told apart by status: 0x0112 for
    // an unknown instance, 0x0122 for a class the context does not cover, 0x0211 for an operation
    // the class does not have, and 0x0107 for a partly met list, which is a warning and still
    // returns what is there.
    const struct { const char* why; std::string classUid, instance; Bytes attributes; uint16_t status; Bytes elements; } cases[] = {
        {"everything", kPrinter, "1.2.840.10008.5.1.1.17", {}, 0, Cat({normal, info, name})},
        {"the status alone", kPrinter, "1.2.840.10008.5.1.1.17", asking({T(0x2110, 0x10)}), 0, normal},
        {"name and an attribute it does not have", kPrinter, "1.2.840.10008.5.1.1.17",
         asking({T(0x2110, 0x30), T(0x0008, 0x0070)}), 0x0107, name},
        {"another printer instance", kPrinter, "1.2.3", {}, 0x0112, {}},
        {"a print job: not on this context", kPrintJob, "1.2.3", {}, 0x0122, {}},
        {"a film box has no N-GET", kFilmBox, "1.2.3", {}, 0x0211, {}},
    };
    for (const auto& tc : cases) {
        ServedConnection c;
        Associate(c);
        Bytes request = Request(0x0110, 3, tc.classUid, tc.instance, false);
        // An attribute list goes in the command itself, as (0000,1005), so for these cases the
        // command is put together element by element. The data set type stays 0x0101, because an
        // N-GET request has no data set.
        if (!tc.attributes.empty()) {
            request = PData(1, 0x03, CommandSet({{T(0, 3), UidValue(tc.classUid)}, {T(0, 0x100), U16(0x0110)},
                                                 {T(0, 0x110), U16(3)}, {T(0, 0x800), U16(0x0101)},
                                                 {T(0, 0x1001), UidValue(tc.instance)}, {T(0, 0x1005), tc.attributes}}));
        }
        const auto response = Ask(c, request);
        EXPECT_EQ(response.at(T(0, 0x0100)), U16(0x8110)) << tc.why;
        EXPECT_EQ(Status(response), tc.status) << tc.why;
        EXPECT_EQ(response.at(T(0, 0x1000)), UidValue(tc.instance)) << tc.why;
        // Success and the 0x0107 warning both bring a data set. Reading one after a refusal would
        // wait for a PDU that does not come.
        const bool dataSet = tc.status == 0 || tc.status == 0x0107;
        EXPECT_EQ(response.at(T(0, 0x0800)), U16(dataSet ? 0x0201 : 0x0101)) << tc.why;
        if (dataSet) {
            EXPECT_EQ(Fragment(ReadDataSet(c)), tc.elements) << tc.why;
        }
    }
}

// The printer's N-GET names the printer its AE title maps to, as its print
// jobs do: one printer, one name (an LO of at most 64 characters).
TEST_F(PrintManagement, ThePrinterIsNamedAsItsAeTitleMapsIt) {
    // Longer than the 64 characters the attribute may hold, so the name has to be cut.
    const std::string longName(80, 'q');
    // The expected names show the padding to even length: "Ward3_Laser" has 11 characters and gets
    // a space, "Palisandervox" has 13 and gets one too, and the 64 left of the long name need
    // none. The names are spelled as std::string so that the three tuples have one type, which the
    // braced list needs.
    for (const auto& [title, printer, named] : {std::tuple{"WARD3", std::string("Ward3_Laser"), std::string("Ward3_Laser ")},
                                                std::tuple{"LONGNAME", longName, longName.substr(0, 64)},
                                                std::tuple{"PRINTSCP", std::string("Palisandervox"), std::string("Palisandervox ")}}) {
        // The title is a const char* here, so it is wrapped in a string to compare characters and
        // not pointers.
        if (std::string(title) != "PRINTSCP") {
            ASSERT_EQ(AddPrinterX(title, printer.c_str()), 1) << title;  // the fixture maps PRINTSCP
        }
        ServedConnection c;
        ASSERT_TRUE(SendBytes(c.peer(), AssociateRq(title, {{1, kPrinter}})));
        // The first byte of a PDU is its type, and 0x02 is the association accept. A rejection
        // would have another type, and the requests after it would make no sense.
        ASSERT_EQ(ReadPdu(c.peer())[0], 0x02) << title;
        ASSERT_EQ(Status(Ask(c, Request(0x0110, 1, kPrinter, "1.2.840.10008.5.1.1.17", false))), 0) << title;
        EXPECT_EQ(Elements(Fragment(ReadDataSet(c))).at(T(0x2110, 0x30)), Str(named)) << title;
        c.Finish();
    }
}

// An SCU that only polls the printer proposes the Printer SOP Class alone
// (PS3.4 H.3): accepted, its N-GET answered, and nothing else on it.
TEST_F(PrintManagement, AStatusOnlyAssociationIsAnswered) {
    ServedConnection c;
    Associate(c, kPrinter);
    const auto status = Ask(c, Request(0x0110, 1, kPrinter, "1.2.840.10008.5.1.1.17", false));
    EXPECT_EQ(Status(status), 0);
    EXPECT_EQ(Elements(Fragment(ReadDataSet(c))).count(T(0x2110, 0x10)), 1u) << "Printer Status";
    // The class is known to the server but was not negotiated on this association, so the answer
    // is 0x0122 and not a film session.
    EXPECT_EQ(Status(Ask(c, Request(0x0140, 2, kFilmSession, "", false))), 0x0122) << "no film session on it";
    c.Finish();
}

// The printer's configuration is what it offers: an item for each print
// meta SOP class with the optional classes served with it (the Printer class
// is part of both, a Presentation LUT of the gray one), no memory allocation,
// the built-in printer's A4 installed and the other film sizes' papers
// available with its densities, the display formats on A4 at its 300 dpi, and
// what each mode prints: portrait and sharp only where the printer's defaults
// hold. On its own context only.
TEST_F(PrintManagement, ThePrinterConfigurationIsWhatThePrinterOffers) {
    const std::string& kConfiguration = kPrinterConfiguration;
    const std::string kInstance = "1.2.840.10008.5.1.1.17.376";
    // The same checks run under both film choices; whatever depends on asRequested below is what
    // the choice changes, and the rest has to stay the same.
    for (const bool asRequested : {false, true}) {
        SCOPED_TRACE(asRequested ? "as requested" : "printer defaults");
        SetFilmChoice("PRINTSCP", asRequested ? 1 : 0);
        ServedConnection c;
        // The configuration class is proposed on context 7 and printing on context 1, so the
        // requests below can ask for the right object on the wrong context. The last argument of
        // Request is that context.
        ASSERT_TRUE(SendBytes(c.peer(), AssociateRq("PRINTSCP", "MODALITY", RequestItems({{1, kGrayscalePrint}, {7, kConfiguration}}))));
        ASSERT_EQ(ReadPdu(c.peer())[0], 0x02);
        EXPECT_EQ(Status(Ask(c, Request(0x0110, 1, kConfiguration, "1.2.3", false, 7))), 0x0112) << "another instance";
        EXPECT_EQ(Status(Ask(c, Request(0x0110, 2, kConfiguration, kInstance, false, 1))), 0x0122) << "not on the print context";
        ASSERT_EQ(Status(Ask(c, Request(0x0110, 3, kConfiguration, kInstance, false, 7))), 0);
        // A flat list in order of appearance, since the same tag turns up in several items.
        // Elements returns a map, which would keep one value per tag.
        const auto elements = FlatElements(Fragment(ReadDataSet(c)));
        c.Finish();
        const auto values = [&](uint32_t tag) {
            std::vector<std::string> found;
            for (const auto& [t, v] : elements)
                if (t == tag) found.push_back(UidText(v));
            return found;
        };
        // The same lookup as above, but with raw bytes, for binary values that cannot be compared
        // as text.
        const auto words = [&](uint32_t tag) {
            std::vector<Bytes> found;
            for (const auto& [t, v] : elements)
                if (t == tag) found.push_back(v);
            return found;
        };
        const auto classes = values(T(0x0008, 0x115A));
        const auto split = [](const std::string& list) {
            std::vector<std::string> uids;
            // When no backslash is left, find gives npos and min turns it into the end of the
            // list. With "a\b", the first round takes 0 to 1, the second 2 to 3, and at becomes 4,
            // past the size of 3, which ends the loop. The <= lets an empty last part be returned
            // as well.
            for (size_t at = 0; at <= list.size();) {
                const size_t end = std::min(list.find('\\', at), list.size());
                uids.push_back(list.substr(at, end - at));
                at = end + 1;
            }
            return uids;
        };
        // Guards the two indexed reads below: item 0 is the gray one, item 1 the colour one.
        ASSERT_EQ(classes.size(), 2u) << "one item per meta SOP class";
        EXPECT_EQ(split(classes[0]), (std::vector<std::string>{kGrayscalePrint, kPresentationLut, kAnnotationBox, kPrintJob, kConfiguration}));
        EXPECT_EQ(split(classes[1]), (std::vector<std::string>{kColorPrint, kAnnotationBox, kPrintJob, kConfiguration}));
        EXPECT_EQ(words(T(0x2000, 0x00A0)), (std::vector<Bytes>{U16(16), U16(8)})) << "memory bit depths, gray and colour";
        EXPECT_EQ(words(T(0x2000, 0x00A1)), (std::vector<Bytes>{U16(8), U16(8)})) << "printing bit depths";
        EXPECT_EQ(values(T(0x2000, 0x0061)), (std::vector<std::string>{"0", "0"})) << "no memory allocation";
        // Film Size IDs in order: A4 first (installed), then the others the built-in printer has; then the display formats'.
        const auto sizes = values(T(0x2010, 0x0050));
        // Both meta class items list all film sizes, which makes 2 * kFilmSizeCount values; the
        // display formats add theirs behind, hence more than that and not equal.
        ASSERT_GT(sizes.size(), 2 * vx::kFilmSizeCount);
        EXPECT_EQ(sizes.front(), "A4");
        // The first kFilmSizeCount values are those of the gray item, so a size listed twice there
        // would be counted here.
        EXPECT_EQ(std::count(sizes.begin(), sizes.begin() + vx::kFilmSizeCount, "14INX17IN"), 1);
        EXPECT_EQ(values(T(0x0020, 0x0019)), (std::vector<std::string>{"1", "1"})) << "one installed item in each";
        const auto densities = words(T(0x2010, 0x0130));
        EXPECT_EQ(densities.size(), 2 * vx::kFilmSizeCount) << "a Max Density for each medium";
        EXPECT_EQ(densities.front(), U16(400));
        // The display formats: STANDARD\C,R on A4, its largest image box in printer pixels.
        const auto formats = values(T(0x2010, 0x0010));
        ASSERT_FALSE(formats.empty());
        EXPECT_EQ(formats.front(), "STANDARD\\1,1");
        const auto rows = words(T(0x0028, 0x0010)), columns = words(T(0x0028, 0x0011));
        // Rows and columns are matched to formats by position, so a format without its image size
        // would shift those after it.
        ASSERT_EQ(rows.size(), formats.size());
        const vx::PrinterPtr printer(vx::OpenBuiltInPrinter());
        // The expected size is computed from the built-in printer itself and not written as
        // numbers, so the test follows a change of its printable area.
        const vx::DeviceArea area = vx::PrintableArea(*printer);
        EXPECT_EQ(columns.front(), U16(uint16_t(area.width))) << "STANDARD\\1,1 portrait: the printable width";
        EXPECT_EQ(rows.front(), U16(uint16_t(area.height)));
        const auto orientations = values(T(0x2010, 0x0040));
        // The count is turned into a bool: landscape has to be present when the film is printed as
        // requested, and absent when the printer's defaults hold.
        EXPECT_EQ(std::count(orientations.begin(), orientations.end(), "LANDSCAPE") > 0, asRequested);
        const auto flags = values(T(0x2020, 0x00A0));
        EXPECT_EQ(flags.front(), asRequested ? "YES" : "NO") << "Requested Image Size followed";
        // The spacing is in millimetres: 25.4 / 300 = 0.084667.
        for (const std::string& spacing : values(T(0x2010, 0x0376))) EXPECT_EQ(spacing, "0.084667\\0.084667") << "300 dpi";
        EXPECT_EQ(values(T(0x2010, 0x00A6)).front(), asRequested ? "BILINEAR" : "REPLICATE") << "the default magnification";
        EXPECT_EQ(values(T(0x2010, 0x00A7)).front(), asRequested ? "REPLICATE\\CUBIC\\NONE" : "NONE");
    }
    ClearFilmChoices();
}

// An image box is of its film box's class: a colour N-SET of a grayscale
// film's image box (and the reverse) is refused, nothing kept.
TEST_F(PrintManagement, AnImageBoxOfTheOtherClassIsRefused) {
    ServedConnection c;
    const Bytes associate = AssociateRq("PRINTSCP", {{1, kGrayscalePrint}, {3, kColorPrint}});
    ASSERT_TRUE(SendBytes(c.peer(), associate));
    ASSERT_EQ(ReadPdu(c.peer()).at(0), 0x02);
    const struct { const char* why; uint8_t filmContext, setContext; bool colorSet; } cases[] = {
        {"colour N-SET of a grayscale film's image box", 1, 3, true},
        {"grayscale N-SET of a colour film's image box", 3, 1, false},
    };
    // Both cases run on one association, so the message IDs go on counting: 1 and 2 for the first,
    // 3 and 4 for the second.
    uint16_t id = 1;
    for (const auto& tc : cases) {
        Ask(c, Request(0x0140, id++, kFilmBox, "", true, tc.filmContext),
            DataSetPdus(El(T(0x2010, 0x10), Str("STANDARD\\1,1")), 16372, tc.filmContext));
        const auto boxes = ReferencedInstances(Fragment(ReadDataSet(c)));
        ASSERT_EQ(boxes.size(), 1u) << tc.why;
        // Four pixels take 12 bytes in RGB and 4 in gray. The image is complete and of the right
        // size for the class it is sent as, which leaves the film box's class as the mismatch.
        const ImageDescription image = tc.colorSet ? ImageDescription{2, 2, "RGB", 8, 8, 3} : ImageDescription{2, 2};
        const auto r = Ask(c, Request(0x0120, id++, tc.colorSet ? kColorImageBox : kGrayImageBox, boxes[0], true, tc.setContext),
                           DataSetPdus(ImageBoxDataSet(image, Bytes(tc.colorSet ? 12 : 4, 9), tc.colorSet), 16372, tc.setContext));
        EXPECT_EQ(Status(r), 0x0122) << tc.why;
    }
    c.Finish();
}

TEST(PrinterCondition, WhatThePrintSystemSaysInDicomTerms) {
    // The state lists whether the printer is known, whether it is stopped, its reasons, whether it
    // takes jobs, and the backend's message. A specific reason wins over the general one: a
    // stopped printer without paper reports SUPPLY EMPTY, not PRINTER DOWN. The suffix does not
    // settle the severity, since "offline-report" is a failure and "media-low-report" a warning.
    // An unrelated reason ahead of the toner warning must not hide it, and a message about
    // ordinary progress must not count as trouble.
    const struct { const char* why; vx::PrinterState state; std::string status, info; } cases[] = {
        {"idle", {true, false, {}}, "NORMAL", "NORMAL"},
        {"unknown printer", {false, false, {}}, "FAILURE", "PRINTER DOWN"},
        {"stopped", {true, true, {}}, "FAILURE", "PRINTER DOWN"},
        {"out of paper", {true, true, {"media-empty-error"}}, "FAILURE", "SUPPLY EMPTY"},
        {"paper low", {true, false, {"media-low-report"}}, "WARNING", "SUPPLY LOW"},
        {"jammed", {true, false, {"media-jam-error"}}, "FAILURE", "PAPER JAM"},
        {"offline", {true, false, {"offline-report"}}, "FAILURE", "PRINTER OFFLINE"},
        {"toner low among others", {true, false, {"cups-waiting-for-job-completed", "toner-low-warning"}}, "WARNING", "TONER LOW"},
        {"another error", {true, false, {"other-error"}}, "FAILURE", "PRINTER DOWN"},
        {"another warning", {true, false, {"other-warning"}}, "WARNING", "NORMAL"},
        {"device out of reach", {true, false, {"connecting-to-device"}}, "WARNING", "PRINTER OFFLINE"},
        {"refusing jobs", {true, false, {}, false}, "FAILURE", "PRINTER DOWN"},
        {"device out of reach, as the backend says",
         {true, false, {}, true, "The printer may not exist or is unavailable at this time."}, "WARNING", "PRINTER OFFLINE"},
        {"printing, as the backend says", {true, false, {}, true, "Printing page 1, 4% complete."}, "NORMAL", "NORMAL"},
    };
    for (const auto& c : cases) {
        const pvx::PrinterCondition condition = pvx::ConditionOf(c.state);
        EXPECT_EQ(condition.status, c.status) << c.why;
        EXPECT_EQ(condition.info, c.info) << c.why;
    }
}

// A film box's request, naming its film session when one is given.
Bytes FilmBoxRequest(const std::string& format, const std::string& sessionUid = {}) {
    Bytes d = El(T(0x2010, 0x10), Str(format));
    if (!sessionUid.empty()) {
        // The reference is a sequence of undefined length with one item, so it ends at a delimiter
        // and not at a count. It goes after the display format because tags ascend in a data set.
        d = Cat({d, Undefined(T(0x2010, 0x0500), Cat({Item(Cat({El(T(0x0008, 0x1150), UidValue(kFilmSession)),
                                                                El(T(0x0008, 0x1155), UidValue(sessionUid))})),
                                                      SequenceEnd()}))});
    }
    return d;
}

TEST_F(PrintManagement, FilmBoxListsItsOwnImageBoxesAndItsSession) {
    ServedConnection c;
    Associate(c);
    const auto session = Ask(c, Request(0x0140, 1, kFilmSession, "", true), DataSetPdus({}));
    const std::string sessionUid = UidText(session.at(T(0, 0x1000)));
    ReadDataSet(c);
    // Collects the UIDs of the session, both films and their image boxes: 1 + 2 * (1 + 25) = 53,
    // which have to differ across the films and not just within one.
    std::vector<std::string> seen = {sessionUid};
    for (int film = 0; film < 2; ++film) {
        const auto response = Ask(c, Request(0x0140, 4, kFilmBox, "", true), DataSetPdus(FilmBoxRequest("STANDARD\\5,5", sessionUid)));
        const std::string uid = UidText(response.at(T(0, 0x1000)));
        const Bytes body = Fragment(ReadDataSet(c));
        // No Film Size ID where none was asked: the printer's own paper is used.
        const Bytes head = Cat({El(T(0x2010, 0x10), Str("STANDARD\\5,5")), El(T(0x2010, 0x40), Str("PORTRAIT")),
                                El(T(0x2010, 0x60), Str("REPLICATE ")), El(T(0x2010, 0x130), U16(300)), El(T(0x2010, 0x150), {})});
        // Without this, a short answer would make the range below run past the end of the body.
        ASSERT_GT(body.size(), head.size());
        EXPECT_EQ(Bytes(body.begin(), body.begin() + long(head.size())), head);
        // With a tag, ReferencedInstances looks into that sequence, here the film session's;
        // without one it gives the image boxes.
        EXPECT_EQ(ReferencedInstances(body, T(0x2010, 0x500)), std::vector<std::string>{sessionUid});
        const auto imageBoxes = ReferencedInstances(body);
        ASSERT_EQ(imageBoxes.size(), 25u);
        seen.push_back(uid);
        seen.insert(seen.end(), imageBoxes.begin(), imageBoxes.end());
        for (const auto& box : imageBoxes) EXPECT_LE(box.size(), 64u) << box;
        const Bytes grayClass = El(T(0x0008, 0x1150), UidValue(kGrayImageBox));
        EXPECT_NE(std::search(body.begin(), body.end(), grayClass.begin(), grayClass.end()), body.end());
    }
    std::sort(seen.begin(), seen.end());
    // adjacent_find compares neighbours, so it finds duplicates only because the list was sorted
    // first.
    EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end()) << "every UID is another";
    c.Finish();
    EventCodes();
    // Event 0 is the association and event 1 the session, so event 2 is the first film box: rows
    // in the upper half, columns in the lower.
    EXPECT_EQ(EventValues()[2], (5u << 16) | 5u);
}

// A film box belongs to a film session of its association: one naming
// another, or a deleted one, is refused 0x0117 (PS3.4 H.4.1.2.1.2, as
// DCMTK's print SCP answers); one of an SCU that never created a film
// session gets one of its own.
TEST_F(PrintManagement, AFilmBoxOfAFilmSessionThatIsNotThereIsRefused) {
    const auto filmBox = [&](ServedConnection& c, const std::string& session) {
        const auto r = Ask(c, Request(0x0140, 4, kFilmBox, "", true), DataSetPdus(FilmBoxRequest("STANDARD\\1,1", session)));
        // A successful answer has a data set waiting. Left there, it would be taken as the answer
        // to the next request in this test.
        if (Status(r) == 0) ReadDataSet(c);
        return Status(r);
    };
    const auto createSession = [&](ServedConnection& c) {
        const auto r = Ask(c, Request(0x0140, 1, kFilmSession, "", true), DataSetPdus({}));
        ReadDataSet(c);
        return UidText(r.at(T(0, 0x1000)));
    };
    {
        // This association has no film session at all. It is closed off in its own scope, because
        // the next part depends on a session having existed.
        ServedConnection c;
        Associate(c);
        EXPECT_EQ(filmBox(c, "1.2.3.4"), 0x0117) << "a session never created";
        EXPECT_EQ(filmBox(c, {}), 0) << "no session named, none created: one is made for it";
    }
    ServedConnection c;
    Associate(c);
    const std::string session = createSession(c);
    EXPECT_EQ(filmBox(c, session), 0);
    EXPECT_EQ(filmBox(c, session + ".9"), 0x0117) << "another session";
    EXPECT_EQ(Status(Ask(c, Request(0x0150, 5, kFilmSession, session, false))), 0);
    EXPECT_EQ(filmBox(c, session), 0x0117) << "the session deleted";
    // The same request succeeded on the first association. The difference is that a session was
    // created and deleted here, so the server must tell "none yet" from "none any more".
    EXPECT_EQ(filmBox(c, {}), 0x0117) << "none named after the session was deleted";
}

TEST_F(PrintManagement, DisplayFormatsAndColorImageBoxes) {
    // The event holds rows in the upper half and columns in the lower. STANDARD names columns
    // first, so "2,3" gives 3 rows and 2 columns. ROW lists the boxes in each row: "3,1,2" is 3
    // rows, at most 3 wide, with 3 + 1 + 2 = 6 boxes. COL lists them by column: "1,2,1" is 3
    // columns, at most 2 high, with 4 boxes. Lower case, a leading blank and a plus sign are
    // accepted.
    const struct { std::string format; std::string sop; uint16_t status; uint32_t event; size_t items; } cases[] = {
        {"standard\\2,3", kGrayscalePrint, 0, (3u << 16) | 2, 6},
        {"ROW\\2,1", kGrayscalePrint, 0, (2u << 16) | 2, 3},
        {"COL\\1,2", kGrayscalePrint, 0, (2u << 16) | 2, 3},
        {"ROW\\3,1,2", kGrayscalePrint, 0, (3u << 16) | 3, 6},
        {"COL\\1,2,1", kGrayscalePrint, 0, (2u << 16) | 3, 4},
        {"ROW\\2,3", kColorPrint, 0, (2u << 16) | 3, 5},
        {"STANDARD\\ 4,+2", kGrayscalePrint, 0, (2u << 16) | 4, 8},
        {"STANDARD\\8,8", kGrayscalePrint, 0, (8u << 16) | 8, 64},  // response above 4096 bytes
        {"STANDARD\\3", kGrayscalePrint, 0x0106, 0, 0},
        {"STANDARD\\0,0", kGrayscalePrint, 0x0106, 0, 0},
        {"CUSTOM\\1", kGrayscalePrint, 0x0106, 0, 0},
        {"SLIDE", kGrayscalePrint, 0x0106, 0, 0},
        {"SUPERSLIDE", kGrayscalePrint, 0x0106, 0, 0},
        {"FOO\\1", kGrayscalePrint, 0x0106, 0, 0},
        {"STANDARD\\100,100", kGrayscalePrint, 0x0106, 0, 0},  // more cells than any film holds
    };
    for (const auto& tc : cases) {
        ServedConnection c;
        Associate(c, tc.sop);
        const auto box = CreateFilmBox(c, tc.format);
        EXPECT_EQ(box.status, tc.status) << tc.format;
        EXPECT_EQ(box.imageBoxes.size(), tc.items) << tc.format;
        c.Finish();
        const auto codes = EventCodes();
        // Index 0 is the accepted association, so index 1 is the outcome of the film box.
        EXPECT_EQ(codes[1], tc.status ? RequestRefused : ObjectCreated) << tc.format;
        if (!tc.status) {
            EXPECT_EQ(EventValues()[1], tc.event) << tc.format;
        }
        // The values pile up across cases in the fixture; without clearing them, index 1 would
        // still be the first case's film box.
        values_.clear();
    }
    // The colour film lists colour image boxes.
    ServedConnection c;
    Associate(c, kColorPrint);
    Ask(c, Request(0x0140, 4, kFilmBox, "", true), DataSetPdus(El(T(0x2010, 0x10), Str("STANDARD\\1,1"))));
    const Bytes body = Fragment(ReadDataSet(c));
    const Bytes colorClass = El(T(0x0008, 0x1150), UidValue(kColorImageBox));
    EXPECT_NE(std::search(body.begin(), body.end(), colorClass.begin(), colorClass.end()), body.end());
}

TEST_F(PrintManagement, UndefinedSequencesAreMeasuredAndEchoed) {
    const Bytes lut = Cat({Item(El(T(0x0008, 0x1155), Str("1.2.3.4.5.6"))), SequenceEnd()});
    const Bytes annotation = Cat({Item(Cat({El(T(0x0008, 0x1150), Str("1.2")), El(T(0x0008, 0x1155), Str("7."))})),
                                  SequenceEnd()});
    // The elements are out of tag order, and two sequences of undefined length sit between plain
    // ones. A reader that stopped at a sequence, or lost its place behind one, would miss the
    // density or the resolution that come later.
    const Bytes request = Cat({El(T(0x2010, 0x10), Str("STANDARD\\1,1")), Undefined(T(0x2010, 0x520), annotation),
                               El(T(0x2010, 0x130), U16(250)), Undefined(T(0x2050, 0x500), lut),
                               El(T(0x2020, 0x50), Str("HIGH"))});
    ServedConnection c;
    // The film box refers to a Presentation LUT, which has a context of its own, 5, so it has to
    // be created there first.
    ASSERT_TRUE(SendBytes(c.peer(), AssociateRq("PRINTSCP", {{1, kGrayscalePrint}, {5, kPresentationLut}})));
    ASSERT_EQ(ReadPdu(c.peer())[0], 0x02);
    // The Presentation LUT the film box refers to, under the SCU's own UID.
    EXPECT_EQ(Status(Ask(c, Request(0x0140, 3, kPresentationLut, "1.2.3.4.5.6", true, 5),
                         DataSetPdus(El(T(0x2050, 0x20), Str("IDENTITY")), 16372, 5))),
              0);
    EXPECT_EQ(Status(Ask(c, Request(0x0140, 4, kFilmBox, "", true), DataSetPdus(request))), 0);
    const Bytes body = Fragment(ReadDataSet(c));
    // Max Density after the sequence was found: the walk went on behind the delimiter.
    const Bytes maxDensity = El(T(0x2010, 0x130), U16(250));
    EXPECT_NE(std::search(body.begin(), body.end(), maxDensity.begin(), maxDensity.end()), body.end());
    // The annotation boxes are the SCP's to name (none without a format ID); the LUT's reference is echoed.
    const Bytes tail = Cat({El(T(0x2020, 0x50), Str("HIGH")), Undefined(T(0x2050, 0x500), lut)});
    ASSERT_GE(body.size(), tail.size());
    // The request had the LUT sequence before the resolution; the answer puts (2020,0050) ahead of
    // (2050,0500).
    EXPECT_EQ(Bytes(body.end() - long(tail.size()), body.end()), tail) << "resolution before the LUT sequence";
    EXPECT_EQ(std::search(body.begin(), body.end(), annotation.begin(), annotation.end()), body.end());
}

TEST_F(PrintManagement, ResponsesEchoWhatTheRequestNamed) {
    ServedConnection c;
    Associate(c);
    // N-SET of a presentation LUT with an odd-length instance UID and no data set: not a class of this context.
    auto r = Ask(c, PData(1, 0x03, CommandSet({{T(0, 3), Str("1.2.840.10008.5.1.1.23")}, {T(0, 0x100), U16(0x120)},
                                                 {T(0, 0x110), U16(9)}, {T(0, 0x800), U16(0x101)},
                                                 {T(0, 0x1001), Str("1.2.345")}})));
    EXPECT_EQ(r.at(T(0, 0x1000)), Str("1.2.345")) << "odd length kept";
    EXPECT_EQ(r.at(T(0, 0x0002)), Str("1.2.840.10008.5.1.1.23"));
    EXPECT_EQ(Status(r), 0x0122);
    // N-DELETE of a film box that does not exist, the same tag twice in the command: the later one counts.
    r = Ask(c, PData(1, 0x03, CommandSet({{T(0, 3), UidValue(kFilmBox)}, {T(0, 0x100), U16(0x150)}, {T(0, 0x110), U16(1)},
                                          {T(0, 0x110), U16(10)}, {T(0, 0x800), U16(0x101)},
                                          {T(0, 0x1001), Str("1.2.3.4.5.6")}})));
    EXPECT_EQ(r.at(T(0, 0x0100)), U16(0x8150));
    // The message ID was sent as 1 and then as 10.
    EXPECT_EQ(r.at(T(0, 0x0120)), U16(10));
    EXPECT_EQ(r.at(T(0, 0x1000)), Str("1.2.3.4.5.6"));
    EXPECT_EQ(Status(r), 0x0112);
    // N-ACTION echoes the Action Type ID; N-EVENT-REPORT the Event Type ID.
    r = Ask(c, Request(0x0130, 11, kFilmBox, "1.2.3.4", false));
    EXPECT_EQ(r.at(T(0, 0x0100)), U16(0x8130));
    // The request's action type, 1, has to come back in (0000,1008).
    EXPECT_EQ(r.at(T(0, 0x1008)), U16(1));
    EXPECT_EQ(Status(r), 0x0112);
    r = Ask(c, PData(1, 0x03, CommandSet({{T(0, 2), UidValue(kPrinter)}, {T(0, 0x100), U16(0x100)}, {T(0, 0x110), U16(12)},
                                          {T(0, 0x800), U16(0x101)}, {T(0, 0x1002), U16(3)}})));
    EXPECT_EQ(r.at(T(0, 0x0100)), U16(0x8100));
    EXPECT_EQ(r.at(T(0, 0x1002)), U16(3));
    // The request named no instance, yet the element is in the response, with an empty value; at()
    // would throw if it were left out.
    EXPECT_EQ(r.at(T(0, 0x1000)), Bytes{});
    EXPECT_EQ(Status(r), 0x0211);
    // N-CREATE of another class without instance UID: refused, no data set.
    r = Ask(c, Request(0x0140, 13, "1.2.840.10008.5.1.1.23", "", false));
    EXPECT_EQ(r.at(T(0, 0x1000)), Bytes{});
    EXPECT_EQ(r.at(T(0, 0x0800)), U16(0x0101));
    EXPECT_EQ(Status(r), 0x0122);
    // A film session N-CREATE proposing its own instance UID gets it.
    r = Ask(c, Request(0x0140, 14, kFilmSession, "1.2.3.4.5", true), DataSetPdus({}));
    EXPECT_EQ(r.at(T(0, 0x1000)), UidValue("1.2.3.4.5"));
    ReadDataSet(c);
    c.Finish();
    // Five refusals, one for each request above that was turned down, and then the film session.
    // Events for refusals come in the order of the requests.
    EXPECT_EQ(EventCodes(), (std::vector<uint16_t>{AssociationAccepted, RequestRefused, RequestRefused, RequestRefused,
                                                   RequestRefused, RequestRefused, ObjectCreated, ConnectionDropped}))
        << "every request not done is logged";
}

TEST_F(PrintManagement, EchoOnAPrintAssociationIsAnswered) {
    ServedConnection c;
    Associate(c);
    // Verification is asked for on context 3, beside the print context 1, so an answer on the
    // print context would be noticed.
    const auto r = Ask(c, EchoRq(0x4321, UidValue(kVerification), 3));
    // 12 bytes of PDU and PDV headers, 12 of group length, 26 for the class UID (17 characters and
    // a pad behind an 8-byte header), and four elements of 10 bytes: 90.
    EXPECT_EQ(lastCommand_.size(), 90u);
    // The context ID follows the 6-byte PDU header and the 4-byte PDV length, which puts it at
    // index 10.
    EXPECT_EQ(lastCommand_[10], 3) << "answered on the request's context";
    EXPECT_EQ(r.at(T(0, 0x0120)), U16(0x4321));
    EXPECT_EQ(r.at(T(0, 0x0100)), U16(0x8030));
    c.Finish();
    EXPECT_EQ(EventCodes(), (std::vector<uint16_t>{AssociationAccepted, EchoAnswered, ConnectionDropped}));
}

TEST_F(PrintManagement, DataSetOverSeveralPdusIsReadWhole) {
    ServedConnection c;
    Associate(c);
    const auto session = Ask(c, Request(0x0140, 1, kFilmSession, "", true), DataSetPdus({}));
    ReadDataSet(c);
    // The film box data set in 5-byte fragments: the display format is found,
    // and the next PDU is taken as the next command.
    Ask(c, Request(0x0140, 4, kFilmBox, "", true), DataSetPdus(FilmBoxRequest("STANDARD\\2,1", UidText(session.at(T(0, 0x1000)))), 5));
    // Two image boxes prove that the format was put together again, since "STANDARD\2,1" does not
    // fit in a 5-byte fragment.
    EXPECT_EQ(ReferencedInstances(Fragment(ReadDataSet(c))).size(), 2u);
    const auto r = Ask(c, Request(0x0110, 5, kPrinter, "1.2.840.10008.5.1.1.17", false));
    EXPECT_EQ(r.at(T(0, 0x0100)), U16(0x8110));
    c.Finish();
    EventCodes();
    // "STANDARD\2,1" is 2 columns by 1 row, and the row count is the upper half.
    EXPECT_EQ(EventValues()[2], (1u << 16) | 2u) << "after the film session's";
}

TEST_F(PrintManagement, ElementsRunningPastTheirPduAreNotRead) {
    ServedConnection c;
    Associate(c);
    // A command element claiming 1000 bytes in a short PDU, then a data set element doing the same.
    Bytes command = CommandSet({{T(0, 2), UidValue(kFilmSession)}, {T(0, 0x100), U16(0x140)}, {T(0, 0x110), U16(1)},
                                {T(0, 0x800), U16(0)}});
    Bytes broken = command;
    // Three bytes of value behind a length of 1000. The elements before it are intact, so the
    // request can still be recognised and answered.
    Put(broken, T(0, 0x1000), Str("1.2"), 1000);
    Bytes dataSet;
    // This length is close to the 32-bit limit: added to an offset of 256 or more it would wrap
    // round to a small number, so a bounds check by a 32-bit sum would let it pass. It is not
    // 0xFFFFFFFF, which would mean an undefined length.
    Put(dataSet, T(0x2000, 0x10), Str("1 "), 0xFFFFFF00);
    const auto r = Ask(c, PData(1, 0x03, broken), DataSetPdus(dataSet));
    EXPECT_EQ(r.at(T(0, 0x0100)), U16(0x8140));
    EXPECT_EQ(ReadDataSet(c).size(), 64u) << "defaults only";
    // A data set PDU whose PDV length runs past the body ends the data set.
    EXPECT_TRUE(SendBytes(c.peer(), Request(0x0140, 2, kFilmSession, "", true)));
    // The PDU's body is 8 bytes, but the PDV inside claims 0x40 = 64, with 4 bytes left behind its
    // length field. The request still gets an answer with the defaults, so the server does not
    // wait for the rest.
    EXPECT_TRUE(SendBytes(c.peer(), Bytes{4, 0, 0, 0, 0, 8, 0, 0, 0, 0x40, 1, 2, 0, 0}));
    EXPECT_EQ(StatusOf(ReadPdu(c.peer())), 0);
    EXPECT_EQ(ReadDataSet(c).size(), 64u);
}

}  // namespace

namespace {

using namespace test;

using PrintManagementAudit = PrintSession;

TEST_F(PrintManagementAudit, RequestWithoutDataSetIsAnsweredWithDefaultsNotEarlierValues) {
    ServedConnection c;
    Associate(c);
    Ask(c, Request(0x0140, 1, kFilmSession, "", true), DataSetPdus(El(T(0x2000, 0x50), Str("STALE LABEL "))));
    // The 64 bytes of defaults plus the label's element, 8 + 12 = 84, which shows that the label
    // was taken in before the later request must do without it.
    EXPECT_EQ(ReadDataSet(c).size(), 84u);
    // A film box carrying a 200 KB attribute makes the data set buffer grow and move.
    const Bytes big = Cat({El(T(0x2010, 0x10), Str("STANDARD\\1,1")), El(T(0x2010, 0x0150), Bytes(200 * 1024, 'x'))});
    Ask(c, Request(0x0140, 2, kFilmBox, "", true), DataSetPdus(big));
    ReadDataSet(c);
    // A film session without data set: the four defaults, not the earlier label.
    Ask(c, Request(0x0140, 3, kFilmSession, "", false));
    // The third request announces no data set, so whatever the connection still holds from the
    // first two must not be read as if it belonged to this one.
    const Bytes dataSet = ReadDataSet(c);
    EXPECT_EQ(dataSet.size(), 64u);
    EXPECT_EQ(Elements(Fragment(dataSet)).count(T(0x2000, 0x50)), 0u);
    // A film box without data set has no display format: refused without a data set; the next request is answered.
    EXPECT_EQ(Status(Ask(c, Request(0x0140, 4, kFilmBox, "", false))), 0x0106);
    // Shows that the refusal left the stream in step: a leftover or missing PDU would spoil this
    // answer.
    EXPECT_EQ(Status(Ask(c, Request(0x0110, 5, kPrinter, "1.2.840.10008.5.1.1.17", false))), 0);
}

TEST_F(PrintManagementAudit, DataSetReplacedByReleaseOrAbortIsNotAnswered) {
    // Both PDUs arrive where the N-SET's data set is due. An empty reply stands for a connection
    // that closes without sending a PDU.
    const struct { const char* why; Bytes instead; Bytes reply; } cases[] = {
        {"release: the release is answered, the N-SET is not", ReleaseRq(), ReleaseRp()},
        {"abort: nothing at all", Bytes{7, 0, 0, 0, 0, 4, 0, 0, 0, 0}, {}},
    };
    for (const auto& tc : cases) {
        ServedConnection c;
        Associate(c);
        const auto box = CreateFilmBox(c, "STANDARD\\1,1");
        ASSERT_EQ(box.imageBoxes.size(), 1u);
        // The command announces a data set, so the server goes on reading after it; both PDUs go
        // out in one send.
        ASSERT_TRUE(SendBytes(c.peer(), Cat({Request(0x0120, 2, kGrayImageBox, box.imageBoxes[0], true), tc.instead})));
        EXPECT_EQ(ReadPdu(c.peer()), tc.reply) << tc.why;
        EXPECT_TRUE(ClosedByServer(c.peer())) << tc.why;
        c.Finish();
        const auto codes = EventCodes();
        // An image box without its pixels must not count as set, whichever way the association
        // ended.
        EXPECT_EQ(std::count(codes.begin(), codes.end(), ImageBoxSet), 0) << tc.why;
    }
}

}  // namespace

namespace {

using namespace test;

using PrintBehind = PrintSession;

// A 2 x 2 film of 2048 x 2048 images: its page takes the printer a while.
std::string ComposeLargeFilm(PrintSession& session, ServedConnection& c) {
    Bytes pixels(2048 * 2048);
    // The gray value rises by 7 from one row to the next and is cut to a byte: row 36 starts at
    // 252, row 37 at 259 - 256 = 3. The image is therefore bands of gradients and not one flat
    // tone.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 7 / 2048);
    const auto box = session.CreateFilmBox(c, "STANDARD\\2,2");
    // An EXPECT and not an ASSERT, since ASSERT returns without a value and this function returns
    // a string.
    EXPECT_EQ(box.imageBoxes.size(), 4u);
    for (const std::string& imageBox : box.imageBoxes) {
        EXPECT_TRUE(SendBytes(c.peer(), Cat({Request(0x0120, 4, kGrayImageBox, imageBox, true),
                                             DataSetPdus(ImageBoxDataSet({2048, 2048}, pixels))})));
        // The answer is awaited before the next image goes out, so all four boxes are filled by
        // the time the UID is returned.
        EXPECT_EQ(StatusOf(ReadPdu(c.peer(), 30000)), 0);
    }
    return box.uid;
}

TEST_F(PrintBehind, DeleteIsAnsweredWhileThePagePrintsAndItsEventWaits) {
    ServedConnection c;
    Associate(c);
    const std::string box = ComposeLargeFilm(*this, c);
    // The N-ACTION is the print request. Its answer says that the film was accepted, not that the
    // page is done, which is what leaves room for the N-DELETE below.
    EXPECT_EQ(Status(Ask(c, Request(0x0130, 5, kFilmBox, box, false))), 0);
    const auto deleted = Ask(c, Request(0x0150, 6, kFilmBox, box, false));
    EXPECT_EQ(deleted.at(T(0, 0x0100)), U16(0x8150)) << "answered at once";
    EXPECT_EQ(Status(deleted), 0);
    vx::EventMessage m;
    std::vector<uint16_t> early;
    while (events_.TryTake(m)) early.push_back(m.code);
    EXPECT_EQ(std::count(early.begin(), early.end(), ObjectDeleted), 0) << "the N-DELETE event waits behind the print";
    EXPECT_EQ(std::count(early.begin(), early.end(), FilmAudit), 1) << "the film's audit line, as it is accepted";
    c.Finish();
    const auto codes = EventCodes();
    ASSERT_GE(codes.size(), 3u);
    // Just the tail is compared, because how many earlier events were already taken above depends
    // on timing. The order is the point: the deletion is logged behind the print it waited for,
    // and the dropped connection last.
    EXPECT_EQ(std::vector<uint16_t>(codes.end() - 3, codes.end()),
              (std::vector<uint16_t>{FilmPrinted, ObjectDeleted, ConnectionDropped}));
    // Four images on one film make one page, hence one file, although the film box was deleted
    // while it printed.
    EXPECT_EQ(FilesIn(prints_.path() / "prints").size(), 1u);
}

}  // namespace
