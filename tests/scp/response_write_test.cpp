// Every response, command and data set, leaves in one write, over TCP: the
// peer sees each response arrive as one segment of data, so no part of it
// waits for an acknowledgement.
#include <gtest/gtest.h>

#include <thread>

#include <arpa/inet.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "dimse_builder.h"
#include "palisandervox.h"
#include "served_connection.h"

namespace {

using namespace test;

// Segments with data that have come in on the socket so far.
uint32_t DataSegmentsIn(int fd) {
    tcp_info info{};
    socklen_t length = sizeof info;
    ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length);
    return info.tcpi_data_segs_in;
}

// A TCP connection over loopback, served by the connection routine.
class TcpConnection {
public:
    TcpConnection() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listener_, 1);
        socklen_t length = sizeof a;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &length);
        peer_ = ::socket(AF_INET, SOCK_STREAM, 0);
        const int yes = 1;
        ::setsockopt(peer_, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        ::connect(peer_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        server_ = std::thread([fd = ::accept(listener_, nullptr, nullptr)] { GetAllPdu(fd); });
    }
    ~TcpConnection() {
        ::close(peer_);
        server_.join();
        ::close(listener_);
    }
    int peer() const { return peer_; }

private:
    int listener_ = -1, peer_ = -1;
    std::thread server_;
};

using ResponseWrite = ServiceFixture;

TEST_F(ResponseWrite, CommandAndDataSetArriveAsOneSegment) {
    AddPrinters({"PRINTSCP"});
    TcpConnection c;
    ASSERT_TRUE(SendBytes(c.peer(), AssociateRq("PRINTSCP", {{1, kGrayscalePrint}})));
    ASSERT_EQ(ReadPdu(c.peer())[0], 0x02);
    const struct { const char* why; Bytes request; } requests[] = {
        {"N-GET of the printer", Request(0x0110, 1, kPrinter, "1.2.840.10008.5.1.1.17", false)},
        {"N-CREATE of the film session", Cat({Request(0x0140, 2, kFilmSession, "", true), DataSetPdus({})})},
        {"N-CREATE of the film box",
         Cat({Request(0x0140, 3, kFilmBox, "", true), DataSetPdus(El(T(0x2010, 0x10), Str("STANDARD\\2,2")))})},
    };
    for (const auto& r : requests) {
        const uint32_t before = DataSegmentsIn(c.peer());
        ASSERT_TRUE(SendBytes(c.peer(), r.request));
        const Bytes command = ReadPdu(c.peer()), dataSet = ReadPdu(c.peer());
        ASSERT_FALSE(command.empty()) << r.why;
        ASSERT_FALSE(dataSet.empty()) << r.why;
        EXPECT_EQ(DataSegmentsIn(c.peer()) - before, 1u) << r.why << ": command and data set in one write";
    }
}

}  // namespace
