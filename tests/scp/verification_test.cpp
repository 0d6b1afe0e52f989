// The message layer as peers meet it: C-ECHO on any context, any number of
// times, every response on its request's context, every request answered,
// and no PDU longer than the peer takes.
#include <gtest/gtest.h>

#include "dimse_builder.h"
#include "served_connection.h"

namespace {

using namespace test;

// Fixture for tests that call PRINTSCP, the second of two printers. An event that names the
// printer must then carry index 1, which a service that always took the first would get wrong.
class Verification : public ServiceFixture {
protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        AddPrinters({"FIRST", "PRINTSCP"});
    }
    // Associates with these contexts and gives the reply to one request.
    Bytes Echo(ServedConnection& c, const Bytes& request,
               const std::vector<ProposedContext>& contexts = {{1, kVerification}}) {
        // The checks are EXPECT because gtest's ASSERT macros return without a value, which a
        // function returning Bytes cannot do.
        EXPECT_TRUE(SendBytes(c.peer(), AssociateRq("PRINTSCP", contexts)));
        EXPECT_EQ(ReadPdu(c.peer())[0], 0x02);
        EXPECT_TRUE(SendBytes(c.peer(), request));
        // Gives back one PDU only: when the response has a data set, the caller must read that
        // itself before the next reply.
        return ReadPdu(c.peer());
    }
};

Bytes ExpectedResponse(const Bytes& uid, uint16_t messageId, uint8_t contextId = 1) {
    const uint32_t L = uint32_t(uid.size());
    Bytes b = {0x04, 0x00};
    // Both lengths are big-endian: the PDU's, then the PDV's, 4 less because it leaves out its own
    // length field. With an 18-byte UID the command takes 78 bytes, context ID and control byte
    // make it 80, the PDU length is 84, and the 6-byte header brings the whole to 90.
    for (uint32_t v : {66 + L, 62 + L}) b.insert(b.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
    b.insert(b.end(), {contextId, 0x03});
    // The group length counts what follows its own element: 8 + L for the UID and four elements of
    // 10 bytes. Command elements are little-endian, unlike the two lengths above.
    PutElement(b, 0, 0x0000, U32(48 + L));
    PutElement(b, 0, 0x0002, uid);
    PutElement(b, 0, 0x0100, U16(0x8030));
    PutElement(b, 0, 0x0120, U16(messageId));
    PutElement(b, 0, 0x0800, U16(0x0101));
    PutElement(b, 0, 0x0900, U16(0x0000));
    return b;
}

TEST_F(Verification, ResponsesAreByteExactOnTheRequestsContext) {
    // The UID must come back exactly as sent, padded or not, so the expected size is always 72
    // plus its length: 90 for 18 bytes, 89 for 17, 4172 for 4100.
    const struct {
        const char* why;
        Bytes uid;
        uint16_t messageId;
        std::vector<ProposedContext> contexts;
        uint8_t contextId;
        size_t size;
    } cases[] = {
        {"usual request, UID padded to 18", UidValue(kVerification), 1, {{1, kVerification}}, 1, 90},
        {"odd-length UID sent unpadded", Text(kVerification), 0x1234, {{1, kVerification}}, 1, 89},
        {"context 7", UidValue(kVerification), 0xFFFF, {{7, kVerification}}, 7, 90},
        {"context 1 refused, echo on 3", UidValue(kVerification), 2, {{1, "1.2.3"}, {3, kVerification}}, 3, 90},
        {"echo on a print context", UidValue(kVerification), 3, {{1, kVerification}, {3, kGrayscalePrint}}, 3, 90},
        {"UID longer than a response buffer", Bytes(4100, '1'), 4, {{1, kVerification}}, 1, 4172},
    };
    for (const auto& c : cases) {
        ServedConnection conn;
        const Bytes response = Echo(conn, EchoRq(c.messageId, c.uid, c.contextId), c.contexts);
        // The sizes are literals, so a length mistake in ExpectedResponse cannot hide behind a
        // matching one in the server.
        EXPECT_EQ(response.size(), c.size) << c.why;
        EXPECT_EQ(response, ExpectedResponse(c.uid, c.messageId, c.contextId)) << c.why;
        conn.Finish();
        // The peer never asks for a release in these cases, hence ConnectionDropped and not
        // ConnectionClosed.
        EXPECT_EQ(EventCodes(), (std::vector<uint16_t>{AssociationAccepted, EchoAnswered, ConnectionDropped})) << c.why;
        // EchoAnswered is the last event but one, so its value is too.
        EXPECT_EQ(values_[values_.size() - 2], 1u) << "EchoAnswered carries printerIndex";
    }
}

TEST_F(Verification, AnyNumberOfEchoesThenTheRelease) {
    ServedConnection conn;
    ASSERT_EQ(Echo(conn, EchoRq(1, UidValue(kVerification))), ExpectedResponse(UidValue(kVerification), 1));
    // Echo would associate again, so the later requests go straight to the socket. The message ID
    // changes each time, which shows that no response is a repeat of an earlier one.
    for (uint16_t id = 2; id <= 5; ++id) {
        ASSERT_TRUE(SendBytes(conn.peer(), EchoRq(id, UidValue(kVerification))));
        EXPECT_EQ(ReadPdu(conn.peer()), ExpectedResponse(UidValue(kVerification), id)) << id;
    }
    ASSERT_TRUE(SendBytes(conn.peer(), ReleaseRq()));
    EXPECT_EQ(ReadPdu(conn.peer()), ReleaseRp());
    // Holds only for an orderly end of stream: a stray byte after the release response, a reset or
    // a timeout would fail it.
    EXPECT_TRUE(ClosedByServer(conn.peer()));
    conn.Finish();
    EXPECT_EQ(EventCodes(), (std::vector<uint16_t>{AssociationAccepted, EchoAnswered, EchoAnswered, EchoAnswered,
                                                   EchoAnswered, EchoAnswered, ConnectionClosed}));
}

TEST_F(Verification, VerificationProposedFirstLeavesPrintingToThePrintContext) {
    ServedConnection conn;
    // An N-GET of the printer, sent on context 3 although context 1 was proposed first. A server
    // that tied the association to its first context would answer it wrongly.
    const Bytes get = Request(0x0110, 7, kPrinter, "1.2.840.10008.5.1.1.17", false, 3);
    const Bytes response = Echo(conn, get, {{1, kVerification}, {3, kGrayscalePrint}});
    ASSERT_GE(response.size(), 12u);
    EXPECT_EQ(response[10], 3) << "answered on the context of the request";
    // Fragment drops the first 12 bytes: the PDU header, the PDV length, the context ID and the
    // control byte.
    const auto command = Elements(Fragment(response));
    EXPECT_EQ(command.at(T(0, 0x0100)), U16(0x8110));
    EXPECT_EQ(command.at(T(0, 0x0900)), U16(0x0000));
    // The N-GET response is a command PDU and then a data set PDU. This one has to be read here,
    // or the echo below would get it as its reply.
    const Bytes dataSet = ReadPdu(conn.peer());
    ASSERT_GE(dataSet.size(), 12u);
    EXPECT_EQ(dataSet[10], 3);
    EXPECT_EQ(Elements(Fragment(dataSet)).at(T(0x2110, 0x10)), Str("NORMAL"));
    ASSERT_TRUE(SendBytes(conn.peer(), EchoRq(8, UidValue(kVerification), 1)));
    EXPECT_EQ(ReadPdu(conn.peer()), ExpectedResponse(UidValue(kVerification), 8, 1));
    // An N-CREATE announces a data set, so one must follow even when it has no elements:
    // DataSetPdus sends a single empty fragment marked as the last.
    ASSERT_TRUE(SendBytes(conn.peer(), Cat({Request(0x0140, 9, kFilmSession, "", true, 3), DataSetPdus({}, 16372, 3)})));
    EXPECT_EQ(Elements(Fragment(ReadPdu(conn.peer()))).at(T(0, 0x0900)), U16(0x0000));
    conn.Finish();
    EXPECT_EQ(EventCodes(), (std::vector<uint16_t>{AssociationAccepted, PrinterStatusSent, EchoAnswered, ObjectCreated,
                                                   ConnectionDropped}));
}

// Requests this SCP does not serve: each gets the failure status PS3.7
// gives for it, on its own context, and the association goes on.
TEST_F(Verification, RequestsNotServedGetTheirFailureStatus) {
    const Bytes storeData = DataSetPdus(El(T(0x0010, 0x0010), Str("DOE^J ")), 16372, 3);
    // 0x0211 stands for an unrecognized operation. The N-GET is an operation the server knows, but
    // its context was negotiated for Verification alone, so it gets 0x0122, SOP class not
    // supported.
    const struct {
        const char* why;
        Bytes request;
        uint16_t responseField, status;
    } cases[] = {
        {"C-FIND on a print context",
         Cat({PData(3, 0x03, CommandSet({{T(0, 2), UidValue("1.2.840.10008.5.1.4.1.2.1.1")}, {T(0, 0x100), U16(0x0020)},
                                         {T(0, 0x110), U16(11)}, {T(0, 0x700), U16(0)}, {T(0, 0x800), U16(0)}})),
              DataSetPdus(El(T(0x0010, 0x0010), {}), 16372, 3)}),
         0x8020, 0x0211},
        {"C-STORE with its data set",
         Cat({PData(3, 0x03, CommandSet({{T(0, 2), UidValue("1.2.840.10008.5.1.4.1.1.7")}, {T(0, 0x100), U16(0x0001)},
                                         {T(0, 0x110), U16(11)}, {T(0, 0x700), U16(0)}, {T(0, 0x800), U16(0)},
                                         {T(0, 0x1000), UidValue("1.2.3.4")}})),
              storeData}),
         0x8001, 0x0211},
        {"N-EVENT-REPORT, which only an SCP sends", Request(0x0100, 11, kPrinter, "1.2.840.10008.5.1.1.17", false, 3),
         0x8100, 0x0211},
        {"N-GET on the verification context", Request(0x0110, 11, kPrinter, "1.2.840.10008.5.1.1.17", false, 1), 0x8110,
         0x0122},
    };
    for (const auto& c : cases) {
        ServedConnection conn;
        const Bytes response = Echo(conn, c.request, {{1, kVerification}, {3, kGrayscalePrint}});
        ASSERT_GE(response.size(), 12u) << c.why;
        // Byte 10 of a P-DATA-TF PDU is the context ID, after the 6-byte header and the 4-byte PDV
        // length. Comparing it with the request's own covers cases on context 1 and on context 3.
        EXPECT_EQ(response[10], c.request[10]) << c.why << ": on the request's context";
        const auto command = Elements(Fragment(response));
        EXPECT_EQ(command.at(T(0, 0x0100)), U16(c.responseField)) << c.why;
        EXPECT_EQ(command.at(T(0, 0x0120)), U16(11)) << c.why;
        EXPECT_EQ(command.at(T(0, 0x0800)), U16(0x0101)) << c.why << ": no data set follows";
        EXPECT_EQ(command.at(T(0, 0x0900)), U16(c.status)) << c.why;
        // The association is still served.
        ASSERT_TRUE(SendBytes(conn.peer(), EchoRq(12, UidValue(kVerification))));
        // For C-FIND and C-STORE this also shows that the data set was taken off the stream with
        // its command, since a fragment left over would come before the echo.
        EXPECT_EQ(ReadPdu(conn.peer()), ExpectedResponse(UidValue(kVerification), 12)) << c.why;
    }
}

TEST_F(Verification, AMessageOnAContextNotAcceptedIsAborted) {
    // Context 1 is acceptable, so the association itself stands and only the message on the other
    // context can cause the abort.
    for (const uint8_t context : {uint8_t(3), uint8_t(5)}) {  // refused, never proposed
        ServedConnection conn;
        EXPECT_EQ(Echo(conn, EchoRq(1, UidValue(kVerification), context), {{1, kVerification}, {3, "1.2.3"}}),
                  (Bytes{7, 0, 0, 0, 0, 4, 0, 0, 2, 6}));
        EXPECT_TRUE(ClosedByServer(conn.peer()));
    }
}

// A command may come in several fragments, over several PDUs; a message's
// fragments all come on its context, and the command's before the data set's.
TEST_F(Verification, FragmentsJoinOnOneContextOrTheAssociationIsAborted) {
    const Bytes command = CommandSet({{T(0, 2), UidValue(kVerification)}, {T(0, 0x100), U16(0x0030)},
                                      {T(0, 0x110), U16(7)}, {T(0, 0x800), U16(0x0101)}});
    // The cut at 20 falls inside an element: the group length takes 12 bytes and the next
    // element's header 8, so the UID value starts the second fragment. Parsing before the
    // fragments are joined would fail.
    const Bytes head(command.begin(), command.begin() + 20), tail(command.begin() + 20, command.end());
    // The same command, but its data set type announces a data set, so the server still expects
    // fragments once the command is complete.
    const Bytes withData = CommandSet({{T(0, 2), UidValue(kVerification)}, {T(0, 0x100), U16(0x0030)},
                                       {T(0, 0x110), U16(7)}, {T(0, 0x800), U16(0x0000)}});
    // An A-ABORT from the service provider (2) for an invalid PDU parameter value (6).
    const Bytes abort = {7, 0, 0, 0, 0, 4, 0, 0, 2, 6};
    const struct { const char* why; Bytes request; Bytes expected; } cases[] = {
        {"command in two PDUs", Cat({PData(1, 0x01, head), PData(1, 0x03, tail)}), ExpectedResponse(UidValue(kVerification), 7)},
        {"command in two PDVs of one PDU",
         [&] { Bytes b = PData(1, 0x01, head); const Bytes t = PData(1, 0x03, tail); b.insert(b.end(), t.begin() + 6, t.end());
               // The second PDV is appended without its PDU header, so the PDU length must grow to
               // cover both. It is 80 here, which fits the low byte; a longer command would need
               // the other length bytes set too.
               b[5] = uint8_t(b.size() - 6); return b; }(),
         ExpectedResponse(UidValue(kVerification), 7)},
        {"command's second fragment on another accepted context", Cat({PData(1, 0x01, head), PData(3, 0x03, tail)}), abort},
        {"a data fragment before the command's end", Cat({PData(1, 0x01, head), PData(1, 0x02, {1, 2})}), abort},
        {"the data set on another accepted context", Cat({PData(1, 0x03, withData), PData(3, 0x02, {1, 2})}), abort},
    };
    for (const auto& c : cases) {
        ServedConnection conn;
        // Both contexts are accepted, so an abort can only come from the way the fragments are
        // mixed, not from a refused context.
        EXPECT_EQ(Echo(conn, c.request, {{1, kVerification}, {3, kVerification}}), c.expected) << c.why;
        if (c.expected == abort) {
            EXPECT_TRUE(ClosedByServer(conn.peer())) << c.why;
        }
    }
}

TEST_F(Verification, ReleaseInPlaceOfTheRequestIsAnsweredWithoutEcho) {
    ServedConnection conn;
    // Echo sends whatever bytes it is given, here a release request right after the association is
    // accepted.
    EXPECT_EQ(Echo(conn, ReleaseRq()), ReleaseRp());
    conn.Finish();
    EXPECT_EQ(EventCodes(), (std::vector<uint16_t>{AssociationAccepted, ConnectionClosed}));
}

TEST_F(Verification, AnAbortGetsNoAnswer) {
    ServedConnection conn;
    // Done without Echo, whose ReadPdu returns empty both on a close and on a timeout and so could
    // not prove that the server closed.
    EXPECT_TRUE(SendBytes(conn.peer(), AssociateRq("PRINTSCP", {{1, kVerification}})));
    EXPECT_EQ(ReadPdu(conn.peer())[0], 0x02);
    EXPECT_TRUE(SendBytes(conn.peer(), Bytes{7, 0, 0, 0, 0, 4, 0, 0, 0, 0}));
    const Ending ending = ReadToClose(conn.peer());
    EXPECT_TRUE(ending.closed);
    EXPECT_TRUE(ending.bytes.empty());
    conn.Finish();
    EXPECT_EQ(EventCodes(), (std::vector<uint16_t>{AssociationAccepted, ConnectionDropped}));
}

TEST_F(Verification, OversizedDataPduIsAborted) {
    ServedConnection conn;
    // Only the 6-byte header is sent, announcing 0x7FFFFFFF bytes. The abort must follow from the
    // length alone: a server waiting for the body would leave the read to time out.
    const Bytes response = Echo(conn, Bytes{4, 0, 0x7F, 0xFF, 0xFF, 0xFF});
    EXPECT_EQ(response, (Bytes{7, 0, 0, 0, 0, 4, 0, 0, 2, 6}));
}

TEST_F(Verification, RequestAnnouncingADataSetIsAnsweredAfterIt) {
    ServedConnection conn;
    // Data set type 0x0000 announces a data set, which comes in two fragments: control 0x00 has
    // more to follow, 0x02 is the last.
    Bytes both = EchoRq(9, UidValue(kVerification), 1, 0x0000);
    const Bytes data = PData(1, 0x00, {1, 2}), last = PData(1, 0x02, {3, 4});
    both.insert(both.end(), data.begin(), data.end());
    both.insert(both.end(), last.begin(), last.end());
    EXPECT_EQ(Echo(conn, both), ExpectedResponse(UidValue(kVerification), 9));
}

// A film box of 8 x 8 answers with about 4.8 KB: a peer that takes 4096
// gets it in PDUs of its size, which joined give the same data set.
TEST_F(Verification, NoPduIsLongerThanThePeerTakes) {
    // Creates the film box for a peer with the given limit, keeps each response PDU in pdus and
    // returns the command and data set joined from their fragments.
    const auto filmBox = [&](uint32_t maxLength, std::vector<Bytes>& pdus) {
        ServedConnection conn;
        EXPECT_TRUE(SendBytes(conn.peer(), AssociateRq("PRINTSCP", "MODALITY",
                                                       RequestItems({{1, kGrayscalePrint}}, maxLength))));
        EXPECT_EQ(ReadPdu(conn.peer())[0], 0x02);
        EXPECT_TRUE(SendBytes(conn.peer(), Cat({Request(0x0140, 1, kFilmBox, "", true),
                                                DataSetPdus(El(T(0x2010, 0x10), Str("STANDARD\\8,8")))})));
        Bytes command, dataSet;
        for (bool last = false; !last;) {
            const Bytes pdu = ReadPdu(conn.peer());
            // A closed connection or a timeout gives an empty PDU; returning what has come so far
            // ends the loop, and the checks on it then fail.
            if (pdu.size() < 12) return std::make_pair(command, dataSet);
            pdus.push_back(pdu);
            const Bytes fragment = Fragment(pdu);
            (pdu[11] & 1 ? command : dataSet).insert((pdu[11] & 1 ? command : dataSet).end(), fragment.begin(),
                                                       fragment.end());
            // Bit 0 of the control byte marks a command fragment and bit 1 the last one. Only the
            // value 2, the last data set fragment, ends the response; 3 ends just the command.
            last = (pdu[11] & 3) == 2;
        }
        return std::make_pair(command, dataSet);
    };
    std::vector<Bytes> unlimited, limited;
    filmBox(0, unlimited);
    ASSERT_EQ(unlimited.size(), 2u) << "one command PDU and one data set PDU without a limit";
    // Makes sure that even the largest limit below forces a split; the 6 is the PDU header, which
    // the limit does not count.
    ASSERT_GT(unlimited[1].size(), 4096u + 6);
    // 7 is the smallest limit that can carry data: the PDV length, context ID and control byte
    // take 6, leaving one byte for each fragment.
    for (const uint32_t limit : {4096u, 1000u, 7u}) {
        limited.clear();
        const auto framed = filmBox(limit, limited);
        // The response, whole once joined.
        EXPECT_EQ(Elements(framed.first).at(T(0, 0x0900)), U16(0)) << limit;
        EXPECT_EQ(ReferencedInstances(framed.second).size(), 64u) << limit;
        for (const Bytes& pdu : limited) {
            EXPECT_LE(pdu.size() - 6, limit) << "PDU length within the peer's limit";
            EXPECT_EQ(pdu[10], 1);
        }
    }
}

}  // namespace
