#include <gtest/gtest.h>

#include "dicom_peer.h"
#include "served_connection.h"
#include "verification.h"

namespace {

using namespace test;

class Verification : public ServiceFixture {
protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        AddPrinters({"FIRST", "PRINTSCP"});
    }
    // Associates for verification and gives the reply to one request.
    Bytes Echo(ServedConnection& c, const Bytes& request) {
        EXPECT_TRUE(SendBytes(c.peer(), AssociateRq("PRINTSCP", {{1, kVerification}})));
        EXPECT_EQ(ReadPdu(c.peer()).size(), 6 + 68 + 25 + 29 + 12u);
        EXPECT_TRUE(SendBytes(c.peer(), request));
        return ReadPdu(c.peer());
    }
};

Bytes ExpectedResponse(const Bytes& uid, uint16_t messageId) {
    const uint32_t L = uint32_t(uid.size());
    Bytes b = {0x04, 0x00};
    for (uint32_t v : {66 + L, 62 + L}) b.insert(b.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
    b.insert(b.end(), {0x01, 0x03});
    PutElement(b, 0, 0x0000, U32(48 + L));
    PutElement(b, 0, 0x0002, uid);
    PutElement(b, 0, 0x0100, U16(0x8030));
    PutElement(b, 0, 0x0120, U16(messageId));
    PutElement(b, 0, 0x0800, U16(0x0101));
    PutElement(b, 0, 0x0900, U16(0x0000));
    return b;
}

TEST_F(Verification, ResponsesAreByteExact) {
    const struct { const char* why; Bytes uid; uint16_t messageId; uint8_t contextId; size_t size; } cases[] = {
        {"usual request, UID padded to 18", UidValue(kVerification), 1, 1, 90},
        {"odd-length UID sent unpadded", Text(kVerification), 0x1234, 1, 89},
        {"context ID 7 answered on ID 1", UidValue(kVerification), 0xFFFF, 7, 90},
    };
    for (const auto& c : cases) {
        ServedConnection conn;
        const Bytes response = Echo(conn, EchoRq(c.messageId, c.uid, c.contextId));
        EXPECT_EQ(response.size(), c.size) << c.why;
        EXPECT_EQ(response, ExpectedResponse(c.uid, c.messageId)) << c.why;
        conn.Finish();
        EXPECT_EQ(EventCodes(), (std::vector<uint16_t>{AssociationAccepted, EchoAnswered, ConnectionClosed}));
        EXPECT_EQ(values_[values_.size() - 2], 1u) << "EchoAnswered carries printerIndex";
    }
}

TEST_F(Verification, ReleaseAfterTheAnswerGetsReleaseResponse) {
    ServedConnection conn;
    ASSERT_EQ(Echo(conn, EchoRq(5, UidValue(kVerification))).size(), 90u);
    ASSERT_TRUE(SendBytes(conn.peer(), ReleaseRq()));
    EXPECT_EQ(ReadPdu(conn.peer()), ReleaseRp());
    EXPECT_TRUE(ClosedByServer(conn.peer()));
    conn.Finish();
    EXPECT_EQ(EventCodes(), (std::vector<uint16_t>{AssociationAccepted, EchoAnswered, ConnectionClosed}));
}

TEST_F(Verification, ReleaseInPlaceOfTheRequestIsAnsweredWithoutEcho) {
    ServedConnection conn;
    EXPECT_EQ(Echo(conn, ReleaseRq()), ReleaseRp());
    conn.Finish();
    EXPECT_EQ(EventCodes(), (std::vector<uint16_t>{AssociationAccepted, ConnectionClosed}));
}

TEST_F(Verification, BrokenRequestsGetNoAnswer) {
    Bytes truncatedCommand = EchoRq(1, UidValue(kVerification));
    truncatedCommand.resize(truncatedCommand.size() - 10);
    truncatedCommand[5] -= 10;  // PDU length
    const struct { const char* why; Bytes request; } cases[] = {
        {"abort in place of the request", Bytes{7, 0, 0, 0, 0, 4, 0, 0, 0, 0}},
        {"elements run past the PDU", truncatedCommand},
        {"UID too long for the response buffer", EchoRq(1, Bytes(4100, '1'))},
    };
    for (const auto& c : cases) {
        ServedConnection conn;
        EXPECT_TRUE(SendBytes(conn.peer(), AssociateRq("PRINTSCP", {{1, kVerification}})));
        EXPECT_EQ(ReadPdu(conn.peer()).size(), 140u);
        EXPECT_TRUE(SendBytes(conn.peer(), c.request));
        const Ending ending = ReadToClose(conn.peer());
        EXPECT_TRUE(ending.closed) << c.why;
        EXPECT_TRUE(ending.bytes.empty()) << c.why;
        conn.Finish();
        EXPECT_EQ(EventCodes(), (std::vector<uint16_t>{AssociationAccepted, ConnectionClosed})) << c.why;
    }
}

TEST_F(Verification, OversizedDataPduIsAborted) {
    ServedConnection conn;
    const Bytes response = Echo(conn, Bytes{4, 0, 0x7F, 0xFF, 0xFF, 0xFF});
    EXPECT_EQ(response, (Bytes{7, 0, 0, 0, 0, 4, 0, 0, 2, 6}));
}

TEST_F(Verification, RequestAnnouncingADataSetIsAnsweredAfterIt) {
    ServedConnection conn;
    Bytes both = EchoRq(9, UidValue(kVerification), 1, 0x0000);
    const Bytes data = PData(1, 0x00, {1, 2}), last = PData(1, 0x02, {3, 4});
    both.insert(both.end(), data.begin(), data.end());
    both.insert(both.end(), last.begin(), last.end());
    EXPECT_EQ(Echo(conn, both), ExpectedResponse(UidValue(kVerification), 9));
}

TEST(EchoResponse, RefusesABufferTooSmall) {
    const Bytes uid = UidValue(kVerification);
    pvx::EchoRequestView view{uid, std::span<const uint8_t>(uid).first(2), 0x0101};
    uint8_t small[89];
    EXPECT_EQ(pvx::BuildEchoResponse(view, small), 0u);
    uint8_t exact[90];
    EXPECT_EQ(pvx::BuildEchoResponse(view, exact), 90u);
}

}  // namespace
