// Peers that say nothing, stop halfway or crawl: the time limits of a connection.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "dimse_builder.h"
#include "print_session.h"

namespace {

using namespace test;
using namespace std::chrono_literals;

class HostilePeer : public PrintSession {
protected:
    void SetUp() override {
        PrintSession::SetUp();
        SetConnectionTimeouts(300, 400);
    }
    void TearDown() override {
        SetConnectionTimeouts(30000, 60000);
        PrintSession::TearDown();
    }
};

const Bytes kAbortByProvider = {7, 0, 0, 0, 0, 4, 0, 0, 2, 0};

TEST_F(HostilePeer, NoCompleteAssociationRequestInTimeIsClosed) {
    const struct { const char* why; Bytes sent; } cases[] = {
        {"silent", {}},
        {"three header bytes", {1, 0, 0}},
        {"a 256 KiB request whose body never comes", {1, 0, 0, 4, 0, 0, 0, 1}},
    };
    for (const auto& c : cases) {
        ServedConnection conn;
        ASSERT_TRUE(SendBytes(conn.peer(), c.sent));
        const Ending ending = ReadToClose(conn.peer(), 3000);
        EXPECT_TRUE(ending.closed) << c.why;
        EXPECT_TRUE(ending.bytes.empty()) << c.why << ": nothing is sent before an association";
        conn.Finish();
        EXPECT_EQ(EventCodes(), (std::vector<uint16_t>{ConnectionClosed})) << c.why;
    }
}

TEST_F(HostilePeer, IdleAssociationIsAborted) {
    const struct { const char* why; Bytes sent; } cases[] = {
        {"silent after the association", {}},
        {"stopped in a PDU header", {4, 0}},
        {"stopped in a data set", Cat({Request(0x0140, 1, kFilmSession, "", true), Bytes{4, 0, 0, 0, 1, 0, 0, 0}})},
    };
    for (const auto& c : cases) {
        ServedConnection conn;
        Associate(conn);
        ASSERT_TRUE(SendBytes(conn.peer(), c.sent));
        const Ending ending = ReadToClose(conn.peer(), 3000);
        EXPECT_EQ(ending.bytes, kAbortByProvider) << c.why;
        EXPECT_TRUE(ending.closed) << c.why;
    }
    ServedConnection echo;
    ASSERT_TRUE(SendBytes(echo.peer(), AssociateRq("PRINTSCP", {{1, kVerification}})));
    ASSERT_EQ(ReadPdu(echo.peer())[0], 0x02);
    const Ending ending = ReadToClose(echo.peer(), 3000);
    EXPECT_EQ(ending.bytes, kAbortByProvider) << "a verification association waiting for its request";
}

// Bytes that trickle in, never idle long enough to be cut: the PDU must come
// at the floor rate, else its association ends and its buffer goes.
TEST_F(HostilePeer, APduSlowerThanTheFloorIsCut) {
    SetTransferFloor(64 * 1024, 500);
    ServedConnection conn;
    Associate(conn);
    // A PDU of 128 KiB: 0.5 s of grace and 2 s at 64 KiB/s; one byte every 200 ms.
    ASSERT_TRUE(SendBytes(conn.peer(), Bytes{4, 0, 0, 2, 0, 0}));
    const auto start = std::chrono::steady_clock::now();
    bool closed = false;
    for (int i = 0; i < 100 && !closed; ++i) {
        closed = !SendBytes(conn.peer(), Bytes{0}) || ReadToClose(conn.peer(), 200).closed;
    }
    EXPECT_TRUE(closed) << "the trickle is cut";
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    SetTransferFloor(64 * 1024, 10000);
}

// The floor is judged on the bytes seen, not on the length announced: a PDU
// that promises 16 MiB, sends one quickly and then trickles holds its memory
// a few seconds past the stall, not the 266 s the whole PDU would be given.
TEST_F(HostilePeer, APduThatStallsHalfwayIsCutSoonAfterTheStall) {
    SetTransferFloor(64 * 1024, 1000);
    ServedConnection conn;
    Associate(conn);
    ASSERT_TRUE(SendBytes(conn.peer(), Bytes{4, 0, 0x01, 0, 0, 0}));  // 16 MiB announced
    ASSERT_TRUE(SendBytes(conn.peer(), Bytes(1 << 20, 0)));
    const auto stall = std::chrono::steady_clock::now();
    bool closed = false;
    while (!closed && std::chrono::steady_clock::now() - stall < 20s)
        closed = !SendBytes(conn.peer(), Bytes{0}) || ReadToClose(conn.peer(), 200).closed;
    EXPECT_TRUE(closed) << "the trickle is cut";
    EXPECT_LT(std::chrono::steady_clock::now() - stall, 8s) << "within seconds of the stall";
    SetTransferFloor(64 * 1024, 10000);
}

TEST_F(HostilePeer, SlowTransferThatProgressesIsNeverCut) {
    ServedConnection conn;
    Associate(conn);
    // A film session request trickling in over three idle timeouts, a few bytes at a time.
    const Bytes request = Cat({Request(0x0140, 1, kFilmSession, "", true), DataSetPdus(El(T(0x2000, 0x10), Str("2 ")))});
    for (size_t at = 0; at < request.size(); at += 16) {
        ASSERT_TRUE(SendBytes(conn.peer(), Bytes(request.begin() + long(at), request.begin() + long(std::min(at + 16, request.size())))));
        std::this_thread::sleep_for(1200ms / (request.size() / 16 + 1));
    }
    const Bytes response = ReadPdu(conn.peer());
    ASSERT_FALSE(response.empty());
    EXPECT_EQ(Elements(Fragment(response)).at(T(0, 0x0100)), U16(0x8140));
    EXPECT_EQ(ReadDataSet(conn).size(), 64u);
}

}  // namespace

namespace {

// A peer that sends request after request and reads no answer is never
// silent: its answers' send timing out (the idle timeout) ends it, and says so.
TEST_F(HostilePeer, APeerThatReadsNoAnswersIsAborted) {
    ServedConnection conn;
    Associate(conn);
    const Bytes get = Request(0x0110, 2, kPrinter, "1.2.840.10008.5.1.1.17", false);
    Bytes flood;
    for (int i = 0; i < 20000; ++i) flood.insert(flood.end(), get.begin(), get.end());
    // Sent on a thread of its own: once both ways are full it blocks, until the service gives up on the peer.
    std::thread sender([&] { EXPECT_FALSE(SendBytes(conn.peer(), flood)) << "every request was taken, though no answer was read"; });
    sender.join();
    conn.Finish();
    const std::vector<uint16_t> codes = EventCodes();
    EXPECT_NE(std::find(codes.begin(), codes.end(), uint16_t(AnswersUnread)), codes.end());
    EXPECT_NE(std::find(codes.begin(), codes.end(), uint16_t(ConnectionDropped)), codes.end());
}

}  // namespace
