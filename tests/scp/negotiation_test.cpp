/*
 * Checks how the service answers an association request, by sending raw PDU bytes over a served
 * connection and comparing the reply byte for byte. The fixture fills the printer table and gives
 * one helper for a whole exchange; other helpers build the expected acceptance or take the
 * presentation context answers out of a real one. Tests then look at the events the service left,
 * so the connection has to be finished before they are read. An accepted caller here leaves
 * without a release, which is why acceptance is followed by ConnectionDropped.
 */
#include <gtest/gtest.h>

#include "association_negotiation.h"
#include "dicom_peer.h"
#include "served_connection.h"

namespace {

using namespace test;

// Runs each request against a table of two printers. Helpers that return a value check with
// EXPECT, because ASSERT can only be used in functions returning void.
class Negotiation : public ServiceFixture {
protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        // The order matters: an acceptance event carries the printer's index as its value, and
        // tests expect 0 for PRINTSCP and 1 for MY.
        AddPrinters({"PRINTSCP", "MY"});
    }
    // Sends the request and gives the reply PDU (empty when the server closed without one).
    Bytes Negotiate(const Bytes& request) {
        ServedConnection c;
        EXPECT_TRUE(SendBytes(c.peer(), request));
        Bytes reply = ReadPdu(c.peer());
        // Finishing before the return lets a caller read the events of a connection that is over,
        // its closing one included.
        c.Finish();
        return reply;
    }
};

// The user information item we send: our maximum length, then who we are.
Bytes UserInformation() {
    // Item 0x51 with a length of 4 and the big-endian value 0x00004000, a maximum PDU length of
    // 16384 bytes.
    Bytes user = {0x51, 0x00, 0x00, 0x04, 0x00, 0x00, 0x40, 0x00};
    PutItem(user, 0x52, Text(pvx::kImplementationClassUid));
    PutItem(user, 0x55, Text(pvx::kImplementationVersionName));
    Bytes item;
    PutItem(item, 0x50, user);
    return item;
}

// Builds the acceptance for context 1 by hand rather than from the service's constants alone, so
// that a change of layout shows. Only the user information is shared with the other tests.
Bytes ExpectedAccept() {
    Bytes b = {0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00};
    for (char ch : Padded("PRINTSCP")) b.push_back(uint8_t(ch));
    for (char ch : Padded("MODALITY")) b.push_back(uint8_t(ch));
    b.insert(b.end(), 32, 0);
    b.insert(b.end(), {0x10, 0x00, 0x00, 0x15});
    for (char ch : std::string("1.2.840.10008.3.1.1.1")) b.push_back(uint8_t(ch));
    // The context item holds 0x19 = 25 bytes: 4 for ID, result and reserved bytes, 4 for the
    // transfer syntax header and 17 for the UID.
    b.insert(b.end(), {0x21, 0x00, 0x00, 0x19, 0x01, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x11});
    for (char ch : std::string("1.2.840.10008.1.2")) b.push_back(uint8_t(ch));
    const Bytes user = UserInformation();
    b.insert(b.end(), user.begin(), user.end());
    // The length leaves out the 6-byte header. One byte is enough: with a UID of at most 64
    // characters and a version name of at most 16, the body is at most 68 + 25 + 29 + 100 = 222
    // bytes.
    b[5] = uint8_t(b.size() - 6);
    return b;
}

TEST_F(Negotiation, AcceptIsTheByteExactReply) {
    const Bytes reply = Negotiate(AssociateRq("PRINTSCP", {{1, kGrayscalePrint}}));
    EXPECT_EQ(reply, ExpectedAccept());
    EXPECT_EQ(EventCodes(), (std::vector<uint16_t>{AssociationAccepted, ConnectionDropped}));
    EXPECT_EQ(EventValues()[0], 0u) << "printerIndex of PRINTSCP";
}

// Each accepted association has an audit line of its own: who called, and from where.
TEST_F(Negotiation, AnAcceptedAssociationNamesItsCallerAndAddress) {
    ServedConnection conn;
    ASSERT_TRUE(SendBytes(conn.peer(), AssociateRq("PRINTSCP", {{1, kGrayscalePrint}})));
    ReadPdu(conn.peer());
    conn.Finish();
    vx::EventMessage accepted, audit;
    // Messages are taken in the order they were queued, acceptance first. The audit line is read
    // from the queue itself, since the lists other tests expect from EventCodes() do not contain
    // it.
    ASSERT_TRUE(events_.TryTake(accepted));
    ASSERT_TRUE(events_.TryTake(audit));
    EXPECT_EQ(accepted.code, AssociationAccepted);
    EXPECT_EQ(audit.code, AssociationAudit);
    EXPECT_NE(audit.text.find("calling MODALITY"), std::string::npos) << audit.text;
    EXPECT_NE(audit.text.find("called PRINTSCP"), std::string::npos) << audit.text;
    EXPECT_NE(audit.text.find(", from "), std::string::npos) << audit.text;
}

// DICOM allows a UID 64 characters, digits and dots only, and an implementation version name 1 to
// 16 characters.
TEST_F(Negotiation, TheImplementationIsNamedAsPs37AnnexDAsks) {
    const std::string uid = pvx::kImplementationClassUid, version = pvx::kImplementationVersionName;
    EXPECT_EQ(uid.rfind("2.25.", 0), 0u);
    EXPECT_LE(uid.size(), 64u);
    EXPECT_EQ(uid.find_first_not_of("0123456789."), std::string::npos);
    EXPECT_NE(uid.find(".0"), 5u) << "no leading zero in a component";
    EXPECT_GE(version.size(), 1u);
    EXPECT_LE(version.size(), 16u);
}

TEST_F(Negotiation, AnUnknownCalledAeTitleIsRejectedAndLogged) {
    // The lookup is exact and case-sensitive, on the title up to its first blank: "PRINT SCP" is
    // sought as "PRINT", which is not in the table.
    const struct { const char* why; std::string called; } cases[] = {
        {"unknown called AE", "OTHER"},
        {"differs only in case", "printscp"},
        {"inner blank", "PRINT SCP"},
        {"leading blank", " PRINTSCP"},
        {"sixteen characters", "PRINTSCPPRINTSCP"},
    };
    for (const auto& c : cases) {
        ServedConnection conn;
        EXPECT_TRUE(SendBytes(conn.peer(), AssociateRq(c.called, "CT_ROOM_2", RequestItems({{1, kGrayscalePrint}}))));
        const Ending ending = ReadToClose(conn.peer());
        EXPECT_TRUE(ending.closed) << c.why;
        // Rejected permanent, by the service user, called AE title not recognised.
        EXPECT_EQ(ending.bytes, (Bytes{3, 0, 0, 0, 0, 4, 0, 1, 1, 7})) << c.why;
        conn.Finish();
        vx::EventMessage m;
        ASSERT_TRUE(events_.TryTake(m)) << c.why;
        EXPECT_EQ(m.code, AssociationRejected) << c.why;
        // The same 7 as the reason byte that ends the reject PDU.
        EXPECT_EQ(m.value, 7u);
        // The log must show the title as sent, not the shortened one used for the lookup. For
        // "PRINT SCP" the last non-blank is at index 8, so all 9 characters are expected.
        EXPECT_NE(m.text.find("called " + std::string(c.called.substr(0, c.called.find_last_not_of(' ') + 1))),
                  std::string::npos) << m.text;
        EXPECT_NE(m.text.find("calling CT_ROOM_2"), std::string::npos) << m.text;
        // The rejection was already taken off the queue above, so anything found here would be an
        // extra line.
        EXPECT_EQ(EventCodes(), (std::vector<uint16_t>{})) << c.why << ": the rejection is the connection's last line";
    }
}

TEST_F(Negotiation, RefusalsCloseWithoutReply) {
    // The last case sends only a header announcing 0x7FFFFFFF bytes, so the refusal must come from
    // the length alone, without waiting for a body. Proposing no context at all is refused
    // silently, unlike proposing only unsupported ones, which earns a reject PDU.
    const struct { const char* why; Bytes request; } cases[] = {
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
    EXPECT_EQ(EventCodes(), (std::vector<uint16_t>{AssociationAccepted, ConnectionDropped}));
    // Index 1 is MY, which shows that the shortened title chose the printer.
    EXPECT_EQ(EventValues()[0], 1u);
}

struct ContextAnswer {
    uint8_t id, result;
    std::string transferSyntax;
    bool operator==(const ContextAnswer&) const = default;
};
// Lets gtest print a mismatch readably; the casts keep the two uint8_t fields from being written
// as characters.
std::ostream& operator<<(std::ostream& out, const ContextAnswer& a) {
    return out << int(a.id) << ":" << int(a.result) << ":" << a.transferSyntax;
}

// Each presentation context item of an A-ASSOCIATE-AC: its ID, result and transfer syntax.
std::vector<ContextAnswer> ContextResults(const Bytes& ac) {
    std::vector<ContextAnswer> results;
    // Items start at 74, after the 6-byte header and 68 fixed bytes. A reply too short to hold an
    // item header there, such as a rejection, gives an empty list.
    for (size_t at = 74; at + 4 <= ac.size();) {
        const size_t length = size_t(ac[at + 2]) << 8 | ac[at + 3];
        if (ac[at] == 0x21) {
            // Counted from the item's start, the ID is at 4, the result at 6, the transfer syntax
            // sub-item at 8, its length at 10 and its UID at 12.
            const size_t syntaxLength = size_t(ac[at + 10]) << 8 | ac[at + 11];
            EXPECT_EQ(ac[at + 8], 0x40);
            EXPECT_EQ(length, 8 + syntaxLength);
            results.push_back({ac[at + 4], ac[at + 6],
                               std::string(ac.begin() + long(at) + 12, ac.begin() + long(at + 12 + syntaxLength))});
        }
        // The length excludes the 4-byte item header, so a context answered with the 17-character
        // implicit UID advances by 4 + 25 = 29. Items of other types are stepped over the same
        // way.
        at += 4 + length;
    }
    return results;
}

TEST_F(Negotiation, ContextsAreAnsweredOneByOne) {
    using R = std::vector<ContextAnswer>;
    const std::string jpeg = "1.2.840.10008.1.2.4.50";
    // Result 0 is acceptance, 3 an unsupported abstract syntax and 4 no usable transfer syntax.
    // Refused contexts are still expected to carry the implicit UID. Every row has at least one
    // accepted context, without which the whole association would be rejected.
    const struct {
        const char* why;
        std::vector<ProposedContext> contexts;
        R results;
    } cases[] = {
        {"three supported", {{1, kGrayscalePrint}, {3, kColorPrint}, {5, kVerification}},
         R{{1, 0, kImplicitLE}, {3, 0, kImplicitLE}, {5, 0, kImplicitLE}}},
        {"presentation LUT beside print", {{1, kGrayscalePrint}, {3, "1.2.840.10008.5.1.1.23"}},
         R{{1, 0, kImplicitLE}, {3, 0, kImplicitLE}}},
        {"basic annotation box beside print", {{1, kGrayscalePrint}, {3, "1.2.840.10008.5.1.1.15"}},
         R{{1, 0, kImplicitLE}, {3, 0, kImplicitLE}}},
        {"explicit little endian only", {{7, kVerification, {kExplicitLE}}}, R{{7, 0, kExplicitLE}}},
        {"implicit whenever proposed", {{7, kGrayscalePrint, {kExplicitLE, kImplicitLE}}}, R{{7, 0, kImplicitLE}}},
        {"no transfer syntax we speak", {{1, kGrayscalePrint, {jpeg, "1.2.840.10008.1.2.2"}}, {3, kVerification}},
         R{{1, 4, kImplicitLE}, {3, 0, kImplicitLE}}},
        {"NUL-padded UID", {{1, kVerification + std::string(1, '\0')}}, R{{1, 0, kImplicitLE}}},
        {"UID cut short", {{1, "1.2.840.10008.5.1.1."}, {3, kVerification}}, R{{1, 3, kImplicitLE}, {3, 0, kImplicitLE}}},
        {"a longer UID that starts like ours", {{1, kGrayscalePrint + ".1"}, {3, kVerification + "0"}, {5, kVerification}},
         R{{1, 3, kImplicitLE}, {3, 3, kImplicitLE}, {5, 0, kImplicitLE}}},
    };
    for (const auto& c : cases) {
        const Bytes reply = Negotiate(AssociateRq("PRINTSCP", c.contexts));
        ASSERT_FALSE(reply.empty()) << c.why;
        EXPECT_EQ(reply[0], 0x02) << c.why;
        EXPECT_EQ(ContextResults(reply), c.results) << c.why;
        EXPECT_EQ(EventCodes(), (std::vector<uint16_t>{AssociationAccepted, ConnectionDropped})) << c.why;
    }
}

TEST_F(Negotiation, RejectWhenNoContextIsSupported) {
    const Bytes reply = Negotiate(AssociateRq("PRINTSCP", {{1, "1.2.840.10008.5.1.4.1.1.7"}, {3, "1.2.3"}}));
    // Permanent, from the service user, with no reason given: the title was known, so this is not
    // the 7 of an unknown one.
    EXPECT_EQ(reply, (Bytes{0x03, 0, 0, 0, 0, 4, 0, 1, 1, 1}));
    EXPECT_EQ(EventCodes(), (std::vector<uint16_t>{AssociationRejected})) << "said, and no close line after it";
}

TEST_F(Negotiation, MoreContextsThanIdsExistAreRejected) {
    std::vector<ProposedContext> many;
    // IDs are odd and fit one byte, so only 128 exist. At i = 128 the value 257 wraps to 1, and at
    // 129 it wraps to 3, repeating IDs already used.
    for (int i = 0; i < 130; ++i) many.push_back({uint8_t(2 * i + 1), kVerification});
    const Bytes reply = Negotiate(AssociateRq("PRINTSCP", many));
    ASSERT_EQ(reply.size(), 10u);
    EXPECT_EQ(reply[0], 0x03);
}

TEST_F(Negotiation, OneHundredTwentyEightContextsFitTheReply) {
    std::vector<ProposedContext> many;
    for (int i = 0; i < 128; ++i) many.push_back({uint8_t(2 * i + 1), kGrayscalePrint});
    const Bytes reply = Negotiate(AssociateRq("PRINTSCP", many));
    // Header, fixed fields, the application context item (4 + 21), then 29 bytes for each context.
    // The highest ID is 2 * 127 + 1 = 255.
    EXPECT_EQ(reply.size(), 6 + 68 + 25 + 29 * 128 + UserInformation().size());
    EXPECT_EQ(ContextResults(reply).size(), 128u);
}

TEST_F(Negotiation, TruncatedOrShortItemsAreNotReadPastTheirEnd) {
    // A context item whose length runs past the end of the PDU ends the walk:
    // with no complete context left, the connection is closed without reply.
    Bytes items;
    PutItem(items, 0x10, Text("1.2.840.10008.3.1.1.1"));
    Bytes context = ContextItemContent({1, kGrayscalePrint});
    // The header is written by hand to claim 40 bytes more than the content that follows.
    items.insert(items.end(), {0x20, 0, uint8_t((context.size() + 40) >> 8), uint8_t(context.size() + 40)});
    items.insert(items.end(), context.begin(), context.end());
    EXPECT_TRUE(Negotiate(AssociateRq("PRINTSCP", "MODALITY", items)).empty());

    // An item of four bytes has no room for an ID or a UID: it is rejected alone.
    Bytes tiny;
    PutItem(tiny, 0x20, {});
    PutItem(tiny, 0x20, ContextItemContent({3, kVerification}));
    const Bytes reply = Negotiate(AssociateRq("PRINTSCP", "MODALITY", tiny));
    // The empty item has no ID to echo, so its answer carries 0, and the walk goes on to accept
    // context 3.
    EXPECT_EQ(ContextResults(reply), (std::vector<ContextAnswer>{{0, 3, kImplicitLE}, {3, 0, kImplicitLE}}));
}

}  // namespace
