#include <gtest/gtest.h>

#include "dicom_peer.h"
#include "served_connection.h"

namespace {

using namespace test;

class Negotiation : public ServiceFixture {
protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        AddPrinters({"PRINTSCP", "MY"});
    }
    // Sends the request and gives the reply PDU (empty when the server closed without one).
    Bytes Negotiate(const Bytes& request) {
        ServedConnection c;
        EXPECT_TRUE(SendBytes(c.peer(), request));
        Bytes reply = ReadPdu(c.peer());
        c.Finish();
        return reply;
    }
};

Bytes ExpectedAccept140() {
    Bytes b = {0x02, 0x00, 0x00, 0x00, 0x00, 0x86, 0x00, 0x01, 0x00, 0x00};
    for (char ch : Padded("PRINTSCP")) b.push_back(uint8_t(ch));
    for (char ch : Padded("MODALITY")) b.push_back(uint8_t(ch));
    b.insert(b.end(), 32, 0);
    b.insert(b.end(), {0x10, 0x00, 0x00, 0x15});
    for (char ch : std::string("1.2.840.10008.3.1.1.1")) b.push_back(uint8_t(ch));
    b.insert(b.end(), {0x21, 0x00, 0x00, 0x19, 0x01, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x11});
    for (char ch : std::string("1.2.840.10008.1.2")) b.push_back(uint8_t(ch));
    b.insert(b.end(), {0x50, 0x00, 0x00, 0x08, 0x51, 0x00, 0x00, 0x04, 0x00, 0x00, 0x40, 0x00});
    return b;
}

TEST_F(Negotiation, AcceptIsTheByteExactReply) {
    const Bytes reply = Negotiate(AssociateRq("PRINTSCP", {{1, kGrayscalePrint}}));
    ASSERT_EQ(reply.size(), 140u);
    EXPECT_EQ(reply, ExpectedAccept140());
    EXPECT_EQ(EventCodes(), (std::vector<uint16_t>{AssociationAccepted, ConnectionClosed}));
    EXPECT_EQ(EventValues()[0], 0u) << "printerIndex of PRINTSCP";
}

TEST_F(Negotiation, RefusalsCloseWithoutReply) {
    const struct { const char* why; Bytes request; } cases[] = {
        {"unknown called AE", AssociateRq("OTHER", {{1, kGrayscalePrint}})},
        {"differs only in case", AssociateRq("printscp", {{1, kGrayscalePrint}})},
        {"inner blank", AssociateRq("PRINT SCP", {{1, kGrayscalePrint}})},
        {"leading blank", AssociateRq(" PRINTSCP", {{1, kGrayscalePrint}})},
        {"sixteen characters", AssociateRq("PRINTSCPPRINTSCP", {{1, kGrayscalePrint}})},
        {"no presentation context", AssociateRq("PRINTSCP", {})},
        {"not an A-ASSOCIATE-RQ", Bytes{4, 0, 0, 0, 0, 2, 0, 0}},
        {"PDU type 9", Bytes{9, 0, 0, 0, 0, 0}},
        {"body shorter than 68 bytes", Bytes{1, 0, 0, 0, 0, 4, 0, 1, 0, 0}},
        {"request longer than the bound", Bytes{1, 0, 0x7F, 0xFF, 0xFF, 0xFF}},
    };
    for (const auto& c : cases) {
        ServedConnection conn;
        EXPECT_TRUE(SendBytes(conn.peer(), c.request));
        const Ending ending = ReadToClose(conn.peer());
        EXPECT_TRUE(ending.closed) << c.why << ": the connection is closed";
        EXPECT_TRUE(ending.bytes.empty()) << c.why << ": without a reply";
        conn.Finish();
        EXPECT_EQ(EventCodes(), (std::vector<uint16_t>{ConnectionClosed})) << c.why;
    }
}

TEST_F(Negotiation, TitleEndsAtItsFirstBlank) {
    // "MY AE" is looked up as "MY", which is in the table.
    const Bytes reply = Negotiate(AssociateRq("MY AE", {{1, kGrayscalePrint}}));
    ASSERT_FALSE(reply.empty());
    EXPECT_EQ(reply[0], 0x02);
    EXPECT_EQ(EventCodes(), (std::vector<uint16_t>{AssociationAccepted, ConnectionClosed}));
    EXPECT_EQ(EventValues()[0], 1u);
}

// Result byte of each presentation context item of an A-ASSOCIATE-AC, with its ID.
std::vector<std::pair<uint8_t, uint8_t>> ContextResults(const Bytes& ac) {
    std::vector<std::pair<uint8_t, uint8_t>> results;
    for (size_t at = 74; at + 4 <= ac.size();) {
        const size_t length = size_t(ac[at + 2]) << 8 | ac[at + 3];
        if (ac[at] == 0x21) {
            results.emplace_back(ac[at + 4], ac[at + 6]);
            EXPECT_EQ(length, 25u);
            EXPECT_EQ(std::string(ac.begin() + long(at) + 12, ac.begin() + long(at) + 29), kImplicitLE);
        }
        at += 4 + length;
    }
    return results;
}

TEST_F(Negotiation, ContextsAreAnsweredOneByOne) {
    using R = std::vector<std::pair<uint8_t, uint8_t>>;
    const struct {
        const char* why;
        std::vector<ProposedContext> contexts;
        R results;
    } cases[] = {
        {"three supported", {{1, kGrayscalePrint}, {3, kColorPrint}, {5, kVerification}}, R{{1, 0}, {3, 0}, {5, 0}}},
        {"presentation LUT rejected alone", {{1, kGrayscalePrint}, {3, "1.2.840.10008.5.1.1.23"}}, R{{1, 0}, {3, 3}}},
        {"explicit little endian only", {{7, kVerification, {kExplicitLE}}}, R{{7, 0}}},
        {"NUL-padded UID", {{1, kVerification + std::string(1, '\0')}}, R{{1, 0}}},
        {"UID cut short", {{1, "1.2.840.10008.5.1.1."}, {3, kVerification}}, R{{1, 3}, {3, 0}}},
    };
    for (const auto& c : cases) {
        const Bytes reply = Negotiate(AssociateRq("PRINTSCP", c.contexts));
        ASSERT_FALSE(reply.empty()) << c.why;
        EXPECT_EQ(reply[0], 0x02) << c.why;
        EXPECT_EQ(ContextResults(reply), c.results) << c.why;
        EXPECT_EQ(reply.size(), 6 + 68 + 25 + 29 * c.results.size() + 12) << c.why;
        EXPECT_EQ(EventCodes(), (std::vector<uint16_t>{AssociationAccepted, ConnectionClosed})) << c.why;
    }
}

TEST_F(Negotiation, RejectWhenNoContextIsSupported) {
    const Bytes reply = Negotiate(AssociateRq("PRINTSCP", {{1, "1.2.840.10008.5.1.4.1.1.7"}, {3, "1.2.3"}}));
    EXPECT_EQ(reply, (Bytes{0x03, 0, 0, 0, 0, 4, 0, 1, 1, 1}));
    EXPECT_EQ(EventCodes(), (std::vector<uint16_t>{ConnectionClosed}));
}

TEST_F(Negotiation, MoreContextsThanIdsExistAreRejected) {
    std::vector<ProposedContext> many;
    for (int i = 0; i < 130; ++i) many.push_back({uint8_t(2 * i + 1), kVerification});
    const Bytes reply = Negotiate(AssociateRq("PRINTSCP", many));
    ASSERT_EQ(reply.size(), 10u);
    EXPECT_EQ(reply[0], 0x03);
}

TEST_F(Negotiation, OneHundredTwentyEightContextsFitTheReply) {
    std::vector<ProposedContext> many;
    for (int i = 0; i < 128; ++i) many.push_back({uint8_t(2 * i + 1), kGrayscalePrint});
    const Bytes reply = Negotiate(AssociateRq("PRINTSCP", many));
    EXPECT_EQ(reply.size(), 6 + 68 + 25 + 29 * 128 + 12u);
    EXPECT_EQ(ContextResults(reply).size(), 128u);
}

TEST_F(Negotiation, TruncatedOrShortItemsAreNotReadPastTheirEnd) {
    // A context item whose length runs past the end of the PDU ends the walk:
    // with no complete context left, the connection is closed without reply.
    Bytes items;
    PutItem(items, 0x10, Text("1.2.840.10008.3.1.1.1"));
    Bytes context = ContextItemContent({1, kGrayscalePrint});
    items.insert(items.end(), {0x20, 0, uint8_t((context.size() + 40) >> 8), uint8_t(context.size() + 40)});
    items.insert(items.end(), context.begin(), context.end());
    EXPECT_TRUE(Negotiate(AssociateRq("PRINTSCP", "MODALITY", items)).empty());

    // An item of four bytes has no room for an ID or a UID: it is rejected alone.
    Bytes tiny;
    PutItem(tiny, 0x20, {});
    PutItem(tiny, 0x20, ContextItemContent({3, kVerification}));
    const Bytes reply = Negotiate(AssociateRq("PRINTSCP", "MODALITY", tiny));
    EXPECT_EQ(ContextResults(reply), (std::vector<std::pair<uint8_t, uint8_t>>{{0, 3}, {3, 0}}));
}

}  // namespace
