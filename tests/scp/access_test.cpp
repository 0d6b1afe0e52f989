// Who may print: allowed callers per called AE title, a bound per peer
// address, the listening address and IPv6, against the real listener.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

#include "dimse_builder.h"
#include "loopback.h"
#include "served_connection.h"

namespace {

using namespace test;
using namespace std::chrono_literals;

// A connection to the port from `from` (127.0.0.1, 127.0.0.2, ::1) to the
// same family's loopback; -1 when refused.
int ConnectFrom(const std::string& from, int port) {
    const bool v6 = from.find(':') != std::string::npos;
    const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    const int yes = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    // Both start zeroed, and the storage type is large and aligned enough for either family. The
    // local port is left at 0, so bind picks a free one and several connections from one address
    // can be open together.
    sockaddr_storage local{}, remote{};
    socklen_t length = 0;
    if (v6) {
        auto& l = reinterpret_cast<sockaddr_in6&>(local);
        auto& r = reinterpret_cast<sockaddr_in6&>(remote);
        l.sin6_family = r.sin6_family = AF_INET6;
        ::inet_pton(AF_INET6, from.c_str(), &l.sin6_addr);
        r.sin6_addr = in6addr_loopback;
        r.sin6_port = htons(uint16_t(port));
        length = sizeof(sockaddr_in6);
    } else {
        auto& l = reinterpret_cast<sockaddr_in&>(local);
        auto& r = reinterpret_cast<sockaddr_in&>(remote);
        l.sin_family = r.sin_family = AF_INET;
        ::inet_pton(AF_INET, from.c_str(), &l.sin_addr);
        r.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        r.sin_port = htons(uint16_t(port));
        length = sizeof(sockaddr_in);
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), length) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&remote), length) != 0) {
        ::close(fd);
        return -1;
    }
    // The connected socket now belongs to the caller, which has to close it.
    return fd;
}

// Whether this host has IPv6 on its loopback (a container may not).
bool HasIPv6Loopback() {
    // A socket of the family can often be made on a host with no IPv6 address configured, so
    // creating one proves too little. Binding it to ::1, with port 0 for a free one, shows whether
    // the address is there.
    const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return bound;
}

// Each test gets a listener of its own on port_, started with the settings in force. Tests then
// change a list or a limit, connect from chosen loopback addresses through ConnectFrom or Ask, and
// look at the answers and at the events left in events_.
class Access : public ServiceFixture {
protected:
    // The printers are added before the listener starts, so both called titles are there when the
    // first association request comes.
    void SetUp() override {
        ServiceFixture::SetUp();
        AddPrinters({"PRINTSCP", "OTHERAE"});
        port_ = FreePort();
        ASSERT_EQ(StartListener(std::to_string(port_).c_str()), 0);
    }
    // The service ends first, so no connection runs while the settings change under it. Then the
    // lists, the address, the limits and the timeouts that the tests alter are set again, so that
    // what one test chose does not decide the outcome of the next.
    void TearDown() override {
        EndService();
        SetAllowedCallers("");
        SetListenAddress("");
        SetPeerConnectionLimit(32);
        SetConnectionLimit(500);
        SetConnectionTimeouts(30000, 60000);
        ServiceFixture::TearDown();
    }
    // The answer to an association request of `calling` from `from`: the
    // PDU type (2 accepted, 3 rejected), and the reject's reason byte.
    struct Answer {
        // Stays 0 when there was no usable answer: the connection failed, or fewer than 10 bytes
        // came back. A test can thus tell "not answered" from "rejected".
        int type = 0;
        int reason = -1;
    };
    // Makes one connection per call, sends a request that proposes Verification on context 1,
    // reads one PDU and closes. An accepted association is therefore dropped at once, and its end
    // on the server's side may come after this returns; JoinServed waits for that.
    Answer Ask(const std::string& from, const std::string& called, const std::string& calling) {
        const int fd = ConnectFrom(from, port_);
        if (fd < 0) return {};
        SendBytes(fd, AssociateRq(called, calling, RequestItems({{1, kVerification}})));
        const Bytes pdu = ReadPdu(fd);
        ::close(fd);
        // An A-ASSOCIATE-RJ is exactly 10 bytes, a header of 6 and then a reserved byte, result,
        // source and reason, so index 9 is its last byte. The length check also guards that read.
        if (pdu.size() < 10) return {};
        return {pdu[0], pdu[0] == 3 ? pdu[9] : -1};
    }
    // Until every connection has ended, its events posted.
    static void JoinServed() {
        // Gives up after 250 waits of 20 ms, about 5 seconds, and reports nothing; a connection
        // that hangs shows up in the checks that follow.
        for (int i = 0; i < 250 && ConnectionsServed() > 0; ++i) std::this_thread::sleep_for(20ms);
    }
    // Kept for the whole test, because a test may end the listener and start another on the same
    // port.
    int port_ = 0;
};

TEST_F(Access, AllowedCallersPerCalledAeTitle) {
    const struct { const char* why; const char* lists; const char* from; const char* called; const char* calling; int type; } cases[] = {
        {"no list: anyone", "", "127.0.0.1", "PRINTSCP", "ANYONE", 2},
        {"a listed title", "PRINTSCP MODALITY1\nPRINTSCP MODALITY2", "127.0.0.1", "PRINTSCP", "MODALITY2", 2},
        {"a title not listed", "PRINTSCP MODALITY1", "127.0.0.1", "PRINTSCP", "MODALITY2", 3},
        {"a list of another called title", "OTHERAE MODALITY1", "127.0.0.1", "PRINTSCP", "ANYONE", 2},
        {"an address listed", "PRINTSCP 127.0.0.2", "127.0.0.2", "PRINTSCP", "ANYONE", 2},
        {"an address not listed", "PRINTSCP 127.0.0.2", "127.0.0.1", "PRINTSCP", "ANYONE", 3},
        {"in a prefix", "PRINTSCP 127.0.0.0/30", "127.0.0.2", "PRINTSCP", "ANYONE", 2},
        {"outside a prefix", "PRINTSCP 127.0.0.4/30", "127.0.0.2", "PRINTSCP", "ANYONE", 3},
        {"title and address both listed, both right", "PRINTSCP MODALITY1\nPRINTSCP 127.0.0.2", "127.0.0.2", "PRINTSCP",
         "MODALITY1", 2},
        {"title right, address wrong", "PRINTSCP MODALITY1\nPRINTSCP 127.0.0.2", "127.0.0.1", "PRINTSCP", "MODALITY1", 3},
        {"address right, title wrong", "PRINTSCP MODALITY1\nPRINTSCP 127.0.0.2", "127.0.0.2", "PRINTSCP", "MODALITY2", 3},
        {"an IPv6 peer in an IPv6 prefix", "PRINTSCP ::1/128", "::1", "PRINTSCP", "ANYONE", 2},
        {"an IPv4 peer against an IPv6 prefix", "PRINTSCP ::1/128", "127.0.0.1", "PRINTSCP", "ANYONE", 3},
    };
    const bool ipv6 = HasIPv6Loopback();
    for (const auto& c : cases) {
        // Rows whose peer is ::1 need the loopback; the row with an IPv6 prefix and an IPv4 peer
        // still runs.
        if (!ipv6 && std::string(c.from).find(':') != std::string::npos) continue;
        ASSERT_EQ(SetAllowedCallers(c.lists), 0) << c.why;
        const Answer answer = Ask(c.from, c.called, c.calling);
        EXPECT_EQ(answer.type, c.type) << c.why;
        // The reason is the same whether the title or the address was the mismatch, so the peer is
        // not told which of the two failed.
        if (c.type == 3) {
            EXPECT_EQ(answer.reason, 3) << c.why << ": calling AE title not recognised";
        }
    }
    // The refusal is logged with who asked, from where.
    ASSERT_EQ(SetAllowedCallers("PRINTSCP MODALITY1"), 0);
    EXPECT_EQ(Ask("127.0.0.2", "PRINTSCP", "INTRUDER").type, 3);
    // The event may be posted only as the connection ends, so the queue is read after the
    // connections are gone.
    JoinServed();
    bool logged = false;
    vx::EventMessage m;
    // The loop empties the queue instead of stopping at the first match, since other events may
    // stand before it. Searching backwards from position 0 makes rfind a test for a prefix.
    while (events_.TryTake(m))
        logged |= m.code == AssociationRejected && m.value == 3 &&
                  m.text.rfind("called PRINTSCP, calling INTRUDER, from 127.0.0.2:", 0) == 0;
    EXPECT_TRUE(logged);
}

TEST_F(Access, ListsThatCannotBeReadChangeNothing) {
    ASSERT_EQ(SetAllowedCallers("PRINTSCP MODALITY1"), 0);
    EXPECT_EQ(SetAllowedCallers("PRINTSCP MODALITY2\nPRINTSCP 10.0.0.0/33"), 2) << "the line that cannot be read";
    EXPECT_EQ(SetAllowedCallers("PRINTSCP"), 1);
    EXPECT_EQ(Ask("127.0.0.1", "PRINTSCP", "MODALITY1").type, 2) << "the lists before stay";
    EXPECT_EQ(Ask("127.0.0.1", "PRINTSCP", "MODALITY2").type, 3);
}

// The lists are replaced while associations run: those accepted go on, new ones meet the new lists.
TEST_F(Access, NewListsWhileAssociationsRun) {
    // The list is checked when an association is requested. MODALITY1 gets in under this list and
    // keeps its association after the next one shuts new requests from it out.
    ASSERT_EQ(SetAllowedCallers("PRINTSCP MODALITY1"), 0);
    const int running = ConnectFrom("127.0.0.1", port_);
    ASSERT_TRUE(SendBytes(running, AssociateRq("PRINTSCP", "MODALITY1", RequestItems({{1, kVerification}}))));
    ASSERT_EQ(ReadPdu(running)[0], 2);
    ASSERT_EQ(SetAllowedCallers("PRINTSCP MODALITY2"), 0);
    EXPECT_EQ(Ask("127.0.0.1", "PRINTSCP", "MODALITY1").type, 3);
    EXPECT_EQ(Ask("127.0.0.1", "PRINTSCP", "MODALITY2").type, 2);
    ASSERT_TRUE(SendBytes(running, EchoRq(1, UidValue(kVerification))));
    const Bytes echo = ReadPdu(running);
    // A P-DATA-TF PDU has 6 bytes of header, 4 of item length, a context ID and a control byte;
    // more than 12 bytes means that some of the command came with it.
    ASSERT_GT(echo.size(), 12u);
    EXPECT_EQ(Elements(Fragment(echo)).at(T(0, 0x0900)), U16(0)) << "the running association still echoes";
    ::close(running);
}

TEST_F(Access, IPv6AndIPv4OnOneSocketOrOneAddress) {
    if (!HasIPv6Loopback()) GTEST_SKIP() << "this host has no IPv6 loopback";
    EXPECT_EQ(Ask("::1", "PRINTSCP", "MODALITY").type, 2) << "IPv6 loopback";
    EXPECT_EQ(Ask("127.0.0.1", "PRINTSCP", "MODALITY").type, 2) << "IPv4 on the same socket";
    // The listener is bound when it starts, so a new address needs the old listener gone and must
    // be set before StartListener. The port stays the same, which leaves the address as the
    // difference.
    EndService();
    ASSERT_EQ(SetListenAddress("127.0.0.1"), 0);
    ASSERT_EQ(StartListener(std::to_string(port_).c_str()), 0);
    EXPECT_EQ(ConnectFrom("::1", port_), -1) << "only the address asked for";
    EXPECT_EQ(Ask("127.0.0.1", "PRINTSCP", "MODALITY").type, 2);
    EXPECT_EQ(SetListenAddress("printer.example"), EINVAL) << "a numeric address only";
}

// One host over its bound while another host still gets in.
TEST_F(Access, AHostOverItsBoundLeavesRoomForOthers) {
    SetPeerConnectionLimit(3);
    std::vector<int> held;
    // These connections send nothing. The bound counts open connections, not accepted
    // associations, so silent ones fill it too.
    for (int i = 0; i < 3; ++i) held.push_back(ConnectFrom("127.0.0.1", port_));
    // A finished connect does not mean that the server has counted the connection yet, so the test
    // waits up to 30 times 20 ms for all three.
    for (int i = 0; i < 30 && ConnectionsServed() < 3; ++i) std::this_thread::sleep_for(20ms);
    ASSERT_EQ(ConnectionsServed(), 3);
    for (int extra = 0; extra < 2; ++extra) {
        const int over = ConnectFrom("127.0.0.1", port_);
        const Ending ending = ReadToClose(over, 3000);
        EXPECT_TRUE(ending.closed) << "closed at once";
        EXPECT_TRUE(ending.bytes.empty());
        ::close(over);
    }
    EXPECT_EQ(Ask("127.0.0.2", "PRINTSCP", "MODALITY").type, 2) << "another host prints";
    for (int fd : held) ::close(fd);
    JoinServed();
    int reported = 0;
    vx::EventMessage m;
    while (events_.TryTake(m)) reported += m.code == PeerOverBound && m.text == "127.0.0.1";
    // Two connections were turned away, and one event stands for both.
    EXPECT_EQ(reported, 1) << "logged once a minute, not per connection";
}

// An association that only echoes, past the idle timeout, makes room; one that prints does not.
TEST_F(Access, AnAssociationThatOnlyEchoesCountsAsIdle) {
    SetConnectionLimit(2);
    // The second timeout is the idle one: 600 ms, short enough for the echo loop below to outlast.
    SetConnectionTimeouts(30000, 600);
    // Context 3 is Verification whichever class context 1 has, so the same echo helper works on
    // both kinds of association.
    const auto associate = [&](const std::string& sopClass) {
        const int fd = ConnectFrom("127.0.0.1", port_);
        SendBytes(fd, AssociateRq("PRINTSCP", "MODALITY", RequestItems({{1, sopClass}, {3, kVerification}})));
        EXPECT_EQ(ReadPdu(fd)[0], 2);
        return fd;
    };
    const auto echo = [](int fd) {
        SendBytes(fd, EchoRq(1, UidValue(kVerification), 3));
        return ReadPdu(fd).size() > 12;
    };
    const int printing = associate(kGrayscalePrint), echoing = associate(kVerification);
    // The printer's N-GET is work; the echoes keep the other alive and nothing more.
    ASSERT_TRUE(SendBytes(printing, Request(0x0110, 2, kPrinter, "1.2.840.10008.5.1.1.17", false)));
    ASSERT_GT(ReadPdu(printing).size(), 12u);
    // Five rounds of 200 ms make at least one second, well past the 600 ms. Both associations have
    // traffic in each round, so the kind of request is what sets them apart.
    for (int i = 0; i < 5; ++i) {
        std::this_thread::sleep_for(200ms);
        ASSERT_TRUE(echo(echoing));
        ASSERT_TRUE(SendBytes(printing, Request(0x0110, uint16_t(3 + i), kPrinter, "1.2.840.10008.5.1.1.17", false)));
        ASSERT_GT(ReadPdu(printing).size(), 12u);
    }
    // The third connection with a limit of two: it can be served only if one of the others gives
    // up its place.
    const int newcomer = ConnectFrom("127.0.0.1", port_);
    ASSERT_TRUE(SendBytes(newcomer, AssociateRq("PRINTSCP", "MODALITY", RequestItems({{1, kGrayscalePrint}, {3, kVerification}}))));
    EXPECT_EQ(ReadPdu(newcomer)[0], 2) << "the newcomer is served";
    EXPECT_TRUE(ClosedByServer(echoing)) << "the association that only echoed made room";
    EXPECT_TRUE(echo(newcomer));
    ASSERT_TRUE(SendBytes(printing, Request(0x0110, 20, kPrinter, "1.2.840.10008.5.1.1.17", false)));
    EXPECT_GT(ReadPdu(printing).size(), 12u) << "the printing association goes on";
    for (int fd : {printing, echoing, newcomer}) ::close(fd);
}

// Every place held by associations at work from two hosts: a third host
// still gets its share, the association idle longest of the host over its
// share making room; a host at its share gets none.
TEST_F(Access, AtTheLimitANewHostGetsItsShare) {
    SetConnectionLimit(4);
    const auto work = [](int fd, uint16_t id) {
        SendBytes(fd, Request(0x0110, id, kPrinter, "1.2.840.10008.5.1.1.17", false));
        return ReadPdu(fd).size() > 12;
    };
    const auto associate = [&](const std::string& from) {
        const int fd = ConnectFrom(from, port_);
        SendBytes(fd, AssociateRq("PRINTSCP", "MODALITY", RequestItems({{1, kGrayscalePrint}})));
        EXPECT_EQ(ReadPdu(fd)[0], 2) << from;
        EXPECT_TRUE(work(fd, 1)) << from;
        return fd;
    };
    std::vector<int> busy = {associate("127.0.0.2"), associate("127.0.0.2"), associate("127.0.0.2"), associate("127.0.0.3")};
    for (size_t i = 1; i < busy.size(); ++i) ASSERT_TRUE(work(busy[i], 2));  // busy[0] is the one idle longest
    const int newcomer = associate("127.0.0.4");
    const Ending ending = ReadToClose(busy[0], 5000);
    EXPECT_TRUE(ending.closed) << "the longest-idle association of the host over its share made room";
    for (size_t i = 1; i < busy.size(); ++i) EXPECT_TRUE(work(busy[i], 3)) << "the others go on";
    EXPECT_TRUE(work(newcomer, 2));
    EXPECT_EQ(Ask("127.0.0.3", "PRINTSCP", "MODALITY").type, 0) << "a host at its share waits its turn";
    for (int fd : busy) ::close(fd);
    ::close(newcomer);
    JoinServed();
    std::vector<std::string> madeRoom;
    vx::EventMessage m;
    while (events_.TryTake(m))
        if (m.code == ConnectionMadeRoom) madeRoom.push_back(m.text);
    EXPECT_EQ(madeRoom, std::vector<std::string>{"127.0.0.2"});
}

}  // namespace
