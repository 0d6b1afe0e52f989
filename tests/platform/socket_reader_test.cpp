/*
 * Checks SocketReader over a local socket pair: with a read-ahead buffer, without one, and on a
 * closed connection. The test writes to one end and the Transport holds the other.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

#include "transport.h"

namespace {

// Small reads are served from one read-ahead; a read as large as the buffer
// bypasses it; what was read ahead is never lost or reordered.
TEST(SocketReader, ReadsAheadWithoutLosingOrReorderingBytes) {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    std::vector<uint8_t> sent(1000);
    std::iota(sent.begin(), sent.end(), 0);
    ASSERT_EQ(::send(sv[0], sent.data(), sent.size(), 0), ssize_t(sent.size()));
    ::shutdown(sv[0], SHUT_WR);

    vx::Transport transport(sv[1]);
    vx::SocketReader reader(&transport, 64);
    std::vector<uint8_t> got;
    // A read may return less than was asked for. The first five take at most 183 of the 1000
    // bytes, so the last one still finds data and 0 would be wrong throughout.
    for (size_t want : {6u, 10u, 100u, 3u, 64u, 1000u}) {
        std::vector<uint8_t> chunk(want);
        const long n = reader.Receive(chunk.data(), want);
        ASSERT_GT(n, 0);
        EXPECT_LE(size_t(n), want);
        got.insert(got.end(), chunk.begin(), chunk.begin() + n);
    }
    uint8_t rest[2000];
    long n;
    while ((n = reader.Receive(rest, sizeof rest)) > 0) got.insert(got.end(), rest, rest + n);
    EXPECT_EQ(n, 0) << "end of stream after the last byte";
    EXPECT_EQ(got, sent);
    ::close(sv[0]);
}

TEST(SocketReader, WithoutBufferEveryReadGoesToTheSocket) {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    const uint8_t bytes[4] = {1, 2, 3, 4};
    ::send(sv[0], bytes, 4, 0);
    vx::Transport transport(sv[1]);
    vx::SocketReader reader(&transport);
    uint8_t one[2];
    ASSERT_EQ(reader.Receive(one, 2), 2);
    uint8_t left[2];
    // Reads the socket directly, past the reader. MSG_DONTWAIT makes this fail at once instead of
    // hanging if the reader had taken the last two bytes.
    EXPECT_EQ(::recv(sv[1], left, 2, MSG_DONTWAIT), 2) << "nothing was taken past what was asked for";
    ::close(sv[0]);
    transport.Close();
    // -1 marks an error, as opposed to the 0 at the end of a stream.
    EXPECT_EQ(vx::SocketReader(&transport, 16).Receive(one, 2), -1) << "a closed connection is an error";
}

}  // namespace
