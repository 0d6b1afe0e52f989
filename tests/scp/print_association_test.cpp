/*
 * Follows a connection after its association is accepted, or when none is ever requested, and
 * checks what the peer reads back and which closing event is left. An orderly release or a peer
 * that never spoke ends in ConnectionClosed, an association broken off in ConnectionDropped.
 */
#include <gtest/gtest.h>

#include "dicom_peer.h"
#include "served_connection.h"

namespace {

using namespace test;

class PrintAssociation : public ServiceFixture {
protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        AddPrinters({"PRINTSCP"});
    }
    void Associate(ServedConnection& c) {
        ASSERT_TRUE(SendBytes(c.peer(), AssociateRq("PRINTSCP", {{1, kGrayscalePrint}})));
        ASSERT_EQ(ReadPdu(c.peer())[0], 0x02);
    }
};

TEST_F(PrintAssociation, ReleaseIsAnsweredThenTheConnectionCloses) {
    ServedConnection conn;
    Associate(conn);
    // A final command fragment holding just a group length of 0, with no command field; the
    // association must survive it and still answer the release.
    ASSERT_TRUE(SendBytes(conn.peer(), PData(1, 0x03, {0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0})));
    ASSERT_TRUE(SendBytes(conn.peer(), ReleaseRq()));
    EXPECT_EQ(ReadPdu(conn.peer()), ReleaseRp());
    EXPECT_TRUE(ClosedByServer(conn.peer()));
    conn.Finish();
    EXPECT_EQ(EventCodes(), (std::vector<uint16_t>{AssociationAccepted, ConnectionClosed}));
}

TEST_F(PrintAssociation, EndsWithoutReplyOnAbortOtherPdusOrAShortBody) {
    // The last case announces 0x01000001 bytes and sends none; it alone is answered, by an A-ABORT
    // from the service provider (2) for an invalid parameter value (6).
    const struct { const char* why; Bytes bytes; Bytes reply; } cases[] = {
        {"A-ABORT", Bytes{7, 0, 0, 0, 0, 4, 0, 0, 0, 0}, {}},
        {"second A-ASSOCIATE-RQ", AssociateRq("PRINTSCP", {{1, kGrayscalePrint}}), {}},
        {"PDU type 0", Bytes{0, 0, 0, 0, 0, 0}, {}},
        {"body shorter than announced", Bytes{4, 0, 0, 0, 1, 0, 0, 0, 0}, {}},
        {"data PDU above the bound", Bytes{4, 0, 0x01, 0x00, 0x00, 0x01}, Bytes{7, 0, 0, 0, 0, 4, 0, 0, 2, 6}},
    };
    for (const auto& c : cases) {
        ServedConnection conn;
        Associate(conn);
        ASSERT_TRUE(SendBytes(conn.peer(), c.bytes));
        // Only 3 of 256 announced bytes were sent. Closing just the sending side ends the server's
        // wait for the rest, while its answer can still be read.
        if (c.why == std::string("body shorter than announced")) ::shutdown(conn.peer(), SHUT_WR);
        const Ending ending = ReadToClose(conn.peer());
        EXPECT_EQ(ending.bytes, c.reply) << c.why;
        EXPECT_TRUE(ending.closed) << c.why;
        conn.Finish();
        EXPECT_EQ(EventCodes(), (std::vector<uint16_t>{AssociationAccepted, ConnectionDropped})) << c.why;
    }
}

TEST_F(PrintAssociation, SilentPeerThatClosesGivesOnlyConnectionClosed) {
    ServedConnection conn;
    conn.Finish();
    EXPECT_EQ(EventCodes(), (std::vector<uint16_t>{ConnectionClosed}));
}

}  // namespace
