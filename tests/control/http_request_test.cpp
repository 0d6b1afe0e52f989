// The status page's HTTP: each request read within its bounds (a flood is
// refused at the bound, never read to its end), parameters decoded, texts
// from outside made valid UTF-8, and wrong passwords locked out.
#include <gtest/gtest.h>

#include <thread>

#include <sys/socket.h>
#include <unistd.h>

#include "http_request.h"
#include "login_guard.h"
#include "page_language.h"
#include "shown_text.h"
#include "transport.h"

namespace {

using velmora::HttpReadResult;

// What one ReadOf run saw from both ends of the socket pair. The client thread fills in sentBytes,
// so it has its value only once that thread has been joined.
struct Read {
    HttpReadResult result;
    velmora::HttpRequest request;
    size_t carried = 0;     // bytes read past the request (or kept at the refusal)
    size_t sentBytes = 0;   // what the client got to send before the reader gave up
};

// Reads one request of what a client sends on a socket pair (`more`: that
// many more bytes of `filler` follow, sent until the reader stops).
Read ReadOf(const std::string& sent, size_t more = 0, const std::string& filler = "a") {
    int pair[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    Read read;
    // The client needs its own thread: a socket buffer holds far less than the 64 MiB floods, so a
    // send on this thread would block before the reader had started. It takes sent, filler and
    // read by reference, which holds because ReadOf joins it before returning.
    std::thread client([&, fd = pair[0]] {
        std::string bytes = sent;
        size_t total = 0;
        auto send = [&](const std::string& b) {
            // MSG_NOSIGNAL turns a send to a closed peer into an error return. Without it the
            // refused floods would raise SIGPIPE and end the whole test program.
            const ssize_t n = ::send(fd, b.data(), b.size(), MSG_NOSIGNAL);
            if (n > 0) total += size_t(n);
            return n == ssize_t(b.size());
        };
        bool open = send(bytes);
        // Chunks are built from whole fillers, so they may overshoot: nine-byte header lines make
        // 7282 * 9 = 65538 bytes, not 65536. The min below keeps the unsigned left from wrapping.
        // A filler must not be empty when more is above zero, or the chunk would never grow.
        for (size_t left = more; open && left > 0;) {
            std::string chunk;
            while (chunk.size() < std::min<size_t>(left, 64 * 1024)) chunk += filler;
            open = send(chunk);
            left -= std::min(left, chunk.size());
        }
        // Stored whether the sending finished or failed. The shutdown after it gives the reader an
        // end of input, which is how the body cut short is seen as closed and not as a peer that
        // is merely slow.
        read.sentBytes = total;
        ::shutdown(fd, SHUT_WR);
    });
    {
        vx::Transport transport(pair[1]);
        vx::SocketReader reader(&transport, 16 * 1024);
        reader.SetTimeouts(2000);
        std::string carry;
        read.result = velmora::ReadHttpRequest(reader, carry, read.request, 2000);
        read.carried = carry.size();
    }  // closed: a client still sending fails and ends
    // Joined after the scope above, not inside it: a flooding client can be blocked in send on a
    // full buffer, and only the closing of the reader's end wakes it.
    client.join();
    ::close(pair[0]);
    return read;
}

TEST(HttpRequest, EachBoundRefusesWithItsStatusWithoutReadingOn) {
    const std::string get = "GET / HTTP/1.1\r\nHost: localhost\r\n";
    // Eighty short lines after Host come to about 550 bytes, so this case is refused for the
    // number of its headers and not for their size.
    std::string manyHeaders = get;
    for (int i = 0; i < 80; ++i) manyHeaders += "X: " + std::to_string(i) + "\r\n";
    // Each case sends its text and then more bytes of filler. A status of 0 stands for a
    // connection that ended before the request was whole, where there is nobody left to answer.
    // The chunked and oversized bodies are judged by their headers, before the body is read.
    const struct {
        const char* why;
        std::string sent;
        size_t more;
        std::string filler;
        int status;
    } cases[] = {
        {"a header flood", get, 64u << 20, "X:12345\r\n", 431},
        {"a long header line", get + "X: ", 64u << 20, "a", 431},
        {"too many headers", manyHeaders + "\r\n", 0, "", 431},
        {"a long address", "GET /", 64u << 20, "a", 414},
        {"a chunked body", "POST /spool/retry HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n", 64u << 20, "a", 411},
        {"a body over the bound", "POST /spool/retry HTTP/1.1\r\nHost: localhost\r\nContent-Length: 400000000\r\n\r\n", 64u << 20, "a", 413},
        {"two lengths", "POST / HTTP/1.1\r\nHost: l\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", 0, "", 400},
        {"no Host", "GET / HTTP/1.1\r\n\r\n", 0, "", 400},
        {"two Hosts", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 0, "", 400},
        {"a space before the colon", "GET / HTTP/1.1\r\nHost : a\r\n\r\n", 0, "", 400},
        {"a folded line", "GET / HTTP/1.1\r\nHost: a\r\n b\r\n\r\n", 0, "", 400},
        {"HTTP/2", "GET / HTTP/2.0\r\nHost: a\r\n\r\n", 0, "", 505},
        {"no version", "GET /\r\n\r\n", 0, "", 400},
        {"a target that is no path", "GET http://x/ HTTP/1.1\r\nHost: a\r\n\r\n", 0, "", 400},
        {"a body cut short", "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 10\r\n\r\nabc", 0, "", 0},
    };
    for (const auto& c : cases) {
        const Read read = ReadOf(c.sent, c.more, c.filler);
        if (c.status == 0) {
            EXPECT_EQ(read.result.kind, HttpReadResult::Closed) << c.why;
            continue;
        }
        EXPECT_EQ(read.result.kind, HttpReadResult::Refused) << c.why;
        EXPECT_EQ(read.result.status, c.status) << c.why;
        EXPECT_LE(read.carried, 64u * 1024) << c.why << ": no more than a bounded request is kept";
        if (c.more > 0) {
            // Half of the 64 MiB is a loose limit on purpose. The client can push bytes into the
            // socket buffers beyond what the reader took, so the exact point of the refusal cannot
            // be seen from its side.
            EXPECT_LT(read.sentBytes, c.more / 2) << c.why << ": refused at the bound, not at the end";
        }
    }
}

TEST(HttpRequest, RequestsAreReadWholeOneAfterTheOther) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    // Three requests in one stream, with a stray empty line before the first and bare line feeds
    // in the last. The second's Content-Length must match its body exactly: token=a%2Bb is 11
    // bytes, the ampersand 1 and password=p 10, together 22. One more would swallow the G of the
    // next GET.
    const std::string sent =
        "\r\nGET /jobs?before=12&x=%41+b HTTP/1.1\r\nHost: Localhost:8180\r\nX-Any:  padded \t\r\n\r\n"
        "POST /jobs/3/reprint HTTP/1.1\r\nhost: localhost\r\nContent-Length: 22\r\nConnection: close\r\n\r\n"
        "token=a%2Bb&password=p"
        "GET /next HTTP/1.0\n\n";
    // Sent from this thread with no reader running yet, which works because a few hundred bytes
    // fit in the socket buffer.
    ASSERT_EQ(::send(pair[0], sent.data(), sent.size(), 0), ssize_t(sent.size()));
    ::shutdown(pair[0], SHUT_WR);
    vx::Transport transport(pair[1]);
    vx::SocketReader reader(&transport, 16 * 1024);
    reader.SetTimeouts(2000);
    // The same carry goes into all four reads. One read from the socket may bring in several
    // requests, and what lies past the first waits here; a fresh string for the next call would
    // lose it.
    std::string carry;
    velmora::HttpRequest r;
    ASSERT_EQ(velmora::ReadHttpRequest(reader, carry, r, 2000).kind, HttpReadResult::Request);
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.path, "/jobs");
    // Decoding turns %41 into A and a plus into a space, so %41+b becomes "A b".
    EXPECT_EQ(velmora::ParametersOf(r.query), (velmora::HttpParameters{{"before", "12"}, {"x", "A b"}}));
    EXPECT_EQ(r.Header("host"), "Localhost:8180");
    EXPECT_EQ(r.Header("x-any"), "padded");
    EXPECT_TRUE(r.keepAlive);
    ASSERT_EQ(velmora::ReadHttpRequest(reader, carry, r, 2000).kind, HttpReadResult::Request);
    EXPECT_EQ(r.method, "POST");
    // The pairs are split before they are decoded, and a decoded %2B stays a plus: a%2Bb gives
    // "a+b", not "a b".
    EXPECT_EQ(velmora::ParametersOf(r.body), (velmora::HttpParameters{{"token", "a+b"}, {"password", "p"}}));
    EXPECT_FALSE(r.keepAlive);
    ASSERT_EQ(velmora::ReadHttpRequest(reader, carry, r, 2000).kind, HttpReadResult::Request);
    EXPECT_EQ(r.path, "/next");
    EXPECT_FALSE(r.keepAlive) << "HTTP/1.0 closes unless asked";
    // An end of input between two requests is a normal close, not a refusal.
    EXPECT_EQ(velmora::ReadHttpRequest(reader, carry, r, 2000).kind, HttpReadResult::Closed);
    ::close(pair[0]);
}

TEST(HttpRequest, ARequestThatDoesNotComeWholeInTimeIsRefused) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    vx::Transport transport(pair[1]);
    vx::SocketReader reader(&transport, 16 * 1024);
    reader.SetTimeouts(300);
    // The empty line that ends the headers is left out and the client's end stays open, so the
    // reader sees neither a whole request nor an end. Only the time limit can finish this read.
    std::string carry, started = "GET / HTTP/1.1\r\nHost: a\r\n";
    ASSERT_EQ(::send(pair[0], started.data(), started.size(), 0), ssize_t(started.size()));
    velmora::HttpRequest r;
    const HttpReadResult result = velmora::ReadHttpRequest(reader, carry, r, 300);
    EXPECT_EQ(result.kind, HttpReadResult::Refused);
    EXPECT_EQ(result.status, 408);
    ::close(pair[0]);
}

TEST(HttpResponse, HasItsLengthAndNoInjectedLines) {
    velmora::HttpResponse response;
    response.status = 404;
    response.SetHeader("X-Name", "a\r\nSet-Cookie: b");
    response.SetContent("gone\n", "text/plain");
    // The line break inside the X-Name value is dropped, which leaves its text on one header line
    // instead of starting a Set-Cookie line. Content-Length is 5 for "gone" and its line feed.
    EXPECT_EQ(velmora::HttpResponseBytes(response, false, true),
              "HTTP/1.1 404 Not Found\r\nX-Name: aSet-Cookie: b\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n"
              "Connection: close\r\n\r\ngone\n");
    EXPECT_EQ(velmora::HttpResponseBytes(response, true, false).find("gone"), std::string::npos) << "HEAD";
}

TEST(ShownText, TextsFromOutsideAreValidUtf8) {
    // Each byte that belongs to no valid character becomes one U+FFFD (EF BF BD). The three bytes
    // of the surrogate therefore give three marks, and the two left of a cut character give two.
    const struct { std::string in, out; } cases[] = {
        {"plain", "plain"},
        {"\xE8\x83\xB6\xE7\x89\x87", "\xE8\x83\xB6\xE7\x89\x87"},  // 胶片
        {"\xF0\x9F\x96\xA8", "\xF0\x9F\x96\xA8"},                  // U+1F5A8
        {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong '/'
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // past U+10FFFF
        {"cut \xE8\x83", "cut \xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) EXPECT_EQ(velmora::ValidUtf8(c.in), c.out) << c.in;
    EXPECT_EQ(velmora::Json("\xFF\"\n"), "\"\xEF\xBF\xBD\\\"\\u000a\"");
    // Four bytes hold the first character, which takes three, but not the second, which would end
    // at six. The cut falls back to three, and the dots are added on top of the limit.
    EXPECT_EQ(velmora::ShownText("\xE8\x83\xB6\xE7\x89\x87", 4), "\xE8\x83\xB6...") << "cut where a character starts";
}

TEST(LoginGuard, WrongPasswordsLockAnAddressOutForLongerEachTime) {
    velmora::LoginGuard guard;
    // The guard is handed its time in each call, so lock-outs and forgetting are tested by adding
    // to start, without sleeping.
    const auto start = velmora::LoginGuard::Clock::now();
    // Stops one short of kFreeTries; the failure after the loop is the one that locks.
    for (int i = 1; i < velmora::LoginGuard::kFreeTries; ++i) {
        guard.Failed("10.0.0.1", start);
        EXPECT_EQ(guard.LockedFor("10.0.0.1", start).count(), 0) << "a few tries are free";
    }
    guard.Failed("10.0.0.1", start);
    EXPECT_EQ(guard.LockedFor("10.0.0.1", start), velmora::LoginGuard::kFirstLockOut);
    EXPECT_EQ(guard.LockedFor("10.0.0.2", start).count(), 0) << "another address is not locked out";
    // The lock is over at the very moment it runs out. The count is kept, though: the next failure
    // locks at once, for twice as long, with no new free tries.
    const auto later = start + velmora::LoginGuard::kFirstLockOut;
    EXPECT_EQ(guard.LockedFor("10.0.0.1", later).count(), 0);
    guard.Failed("10.0.0.1", later);
    EXPECT_EQ(guard.LockedFor("10.0.0.1", later), 2 * velmora::LoginGuard::kFirstLockOut) << "doubled";
    // Failures during a lock count too. Forty doublings would go far beyond any sensible time, so
    // the length must stop at kLongestLockOut.
    for (int i = 0; i < 40; ++i) guard.Failed("10.0.0.1", later);
    EXPECT_EQ(guard.LockedFor("10.0.0.1", later), velmora::LoginGuard::kLongestLockOut);
    guard.Succeeded("10.0.0.1");
    EXPECT_EQ(guard.LockedFor("10.0.0.1", later).count(), 0);
    guard.Failed("10.0.0.3", start);
    guard.Failed("10.0.0.3", start + velmora::LoginGuard::kMemory + std::chrono::seconds(1));
    // The second failure came after kMemory and starts the count again at 1. These bring it to
    // kFreeTries - 1, one short of a lock; had the first still counted, the address would be
    // locked.
    for (int i = 2; i < velmora::LoginGuard::kFreeTries; ++i) guard.Failed("10.0.0.3", start + velmora::LoginGuard::kMemory * 2);
    EXPECT_EQ(guard.LockedFor("10.0.0.3", start + velmora::LoginGuard::kMemory * 2).count(), 0)
        << "a wrong password long ago is forgotten";
}

}  // namespace

// The page's language from Accept-Language: English only where the browser
// prefers it to Chinese; Chinese, the program's own, otherwise.
TEST(PageLanguage, TheBrowsersFirstChoiceOfChineseAndEnglish) {
    using velmora::PageLanguage;
    // A missing q counts as 1 and q=0 as not wanted. Region and letter case do not matter, other
    // languages are passed over, and at equal weight the one named first wins, as in "en, zh".
    const struct { const char* accept; PageLanguage language; } cases[] = {
        {"", PageLanguage::Chinese},
        {"en-US,en;q=0.9", PageLanguage::English},
        {"zh-CN,zh;q=0.9,en;q=0.8", PageLanguage::Chinese},
        {"en;q=0.5, zh;q=0.6", PageLanguage::Chinese},
        {"fr-FR, EN;q=0.5", PageLanguage::English},
        {"de, fr", PageLanguage::Chinese},
        {"en, zh", PageLanguage::English},
        {"en;q=0", PageLanguage::Chinese},
    };
    for (const auto& c : cases) EXPECT_EQ(velmora::LanguageOf(c.accept), c.language) << c.accept;
    // The English sentence is the key to its translation, and the values fill %1 and %2 in either
    // language.
    EXPECT_EQ(velmora::Say(PageLanguage::Chinese, "Job %1 prints again as job %2.", {"2", "3"}), "作业2已作为作业3重新打印。");
    EXPECT_EQ(velmora::Say(PageLanguage::English, "Job %1 prints again as job %2.", {"2", "3"}), "Job 2 prints again as job 3.");
}
