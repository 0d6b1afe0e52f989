// Sending on an association from another thread: N-EVENT-REPORT requests
// go to the peer while the association's own thread serves its requests,
// over plain TCP and over TLS, and every message arrives whole.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>

#include <openssl/ssl.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "association_handle.h"
#include "event_reports.h"
#include "connection_handler.h"
#include "dimse_builder.h"
#include "served_connection.h"
#include "temp_dir.h"
#include "tls_socket.h"

namespace {

using namespace test;

const std::string kPrinterInstance = "1.2.840.10008.5.1.1.17";

// The SCU's end of the connection, plain or TLS, on a socket that does not
// block: while it sends, it takes in whatever the server sends, as a peer
// that reads and writes at once does (a server that may speak first needs
// such a peer).
class Peer {
public:
    explicit Peer(int fd) : fd_(fd) {}
    virtual ~Peer() = default;
    bool Send(const Bytes& bytes) {
        for (size_t sent = 0; sent < bytes.size();) {
            if (!Wait(POLLIN | POLLOUT)) return false;
            const long n = Write(bytes.data() + sent, bytes.size() - sent);
            if (n == kFailed || !Take()) return false;
            if (n > 0) sent += size_t(n);
        }
        return true;
    }
    // One whole PDU, or empty when the connection ended or nothing came for 10 s.
    Bytes ReadPdu() {
        for (;;) {
            if (inbox_.size() >= 6) {
                const size_t length = size_t(inbox_[2]) << 24 | size_t(inbox_[3]) << 16 | size_t(inbox_[4]) << 8 | inbox_[5];
                if (inbox_.size() >= 6 + length) {
                    Bytes pdu(inbox_.begin(), inbox_.begin() + long(6 + length));
                    inbox_.erase(inbox_.begin(), inbox_.begin() + long(6 + length));
                    return pdu;
                }
            }
            if (ended_ || !Wait(POLLIN) || !Take()) return {};
        }
    }

protected:
    static constexpr long kWouldBlock = -2, kFailed = -1;
    // Without blocking: the count, kWouldBlock, or kFailed (0 from Read: the end).
    virtual long Write(const uint8_t* data, size_t size) = 0;
    virtual long Read(uint8_t* data, size_t size) = 0;
    int fd_;

private:
    bool Wait(short events) {
        pollfd p{fd_, events, 0};
        return ::poll(&p, 1, 10000) > 0;
    }
    // Everything that can be read now.
    bool Take() {
        uint8_t buffer[65536];
        for (;;) {
            const long n = Read(buffer, sizeof buffer);
            if (n == kWouldBlock) return true;
            if (n <= 0) {
                ended_ = true;
                return n == 0;
            }
            inbox_.insert(inbox_.end(), buffer, buffer + n);
        }
    }
    Bytes inbox_;
    bool ended_ = false;
};

class PlainPeer : public Peer {
public:
    explicit PlainPeer(int fd) : Peer(fd) {}

protected:
    long Write(const uint8_t* data, size_t size) override {
        const ssize_t n = ::send(fd_, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
        return n >= 0 ? long(n) : errno == EAGAIN ? kWouldBlock : kFailed;
    }
    long Read(uint8_t* data, size_t size) override {
        const ssize_t n = ::recv(fd_, data, size, MSG_DONTWAIT);
        return n >= 0 ? long(n) : errno == EAGAIN ? kWouldBlock : kFailed;
    }
};

class TlsPeer : public Peer {
public:
    TlsPeer(SSL_CTX* context, int fd) : Peer(fd), ssl_(SSL_new(context)) {
        SSL_set_fd(ssl_, fd);
        connected_ = SSL_connect(ssl_) == 1;
        SSL_set_mode(ssl_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    ~TlsPeer() override { SSL_free(ssl_); }
    bool connected() const { return connected_; }

protected:
    long Result(int n) {
        if (n > 0) return n;
        const int e = SSL_get_error(ssl_, n);
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) return kWouldBlock;
        return e == SSL_ERROR_ZERO_RETURN ? 0 : kFailed;
    }
    long Write(const uint8_t* data, size_t size) override { return Result(SSL_write(ssl_, data, int(size))); }
    long Read(uint8_t* data, size_t size) override { return Result(SSL_read(ssl_, data, int(size))); }

private:
    SSL* ssl_;
    bool connected_ = false;
};

// One message as the peer reads it: its command, and its data set with the
// fragments joined (empty when none follows). The data set's PDUs must
// come right after the command's: a message is never split by another.
struct Message {
    std::map<uint32_t, Bytes> command;
    Bytes dataSet;
    uint16_t Field() const { return command.count(T(0, 0x0100)) ? uint16_t(command.at(T(0, 0x0100))[0] | command.at(T(0, 0x0100))[1] << 8) : 0; }
    uint16_t U16At(uint32_t tag) const { return command.count(tag) ? uint16_t(command.at(tag)[0] | command.at(tag)[1] << 8) : 0xFFFF; }
};

::testing::AssertionResult ReadMessage(Peer& peer, Message& m) {
    const Bytes first = peer.ReadPdu();
    if (first.size() < 12 || first[0] != 4) return ::testing::AssertionFailure() << "no P-DATA-TF";
    if (!(first[11] & 0x01) || !(first[11] & 0x02)) return ::testing::AssertionFailure() << "not a whole command PDV";
    m.command = Elements(Fragment(first));
    m.dataSet.clear();
    if (m.U16At(T(0, 0x0800)) == 0x0101) return ::testing::AssertionSuccess();
    for (;;) {
        const Bytes pdu = peer.ReadPdu();
        if (pdu.size() < 12 || pdu[0] != 4) return ::testing::AssertionFailure() << "the data set did not follow";
        if (pdu[11] & 0x01) return ::testing::AssertionFailure() << "another command came inside a message";
        m.dataSet.insert(m.dataSet.end(), pdu.begin() + 12, pdu.end());
        if (pdu[11] & 0x02) return ::testing::AssertionSuccess();
    }
}

class EventReport : public ServiceFixture {
protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        AddPrinters({"PRINTSCP"});
        Put(printerStatus_, T(0x2110, 0x0010), Str("NORMAL"));
        Put(printerStatus_, T(0x2110, 0x0020), Str("NORMAL"));
        Put(printerStatus_, T(0x2110, 0x0030), Bytes(3000, 'x'));
    }

    // The printer's status, sent as event 1 (NORMAL) `count` times by
    // another thread; the message IDs it got.
    std::thread Report(const std::shared_ptr<pvx::AssociationHandle>& handle, int count, std::vector<uint16_t>& ids) {
        return std::thread([=, this, &ids] {
            for (int i = 0; i < count; ++i)
                ids.push_back(handle->SendEventReport(1, kPrinter, kPrinterInstance, 1, printerStatus_));
        });
    }
    void ExpectEvent(const Message& m, uint16_t messageId) {
        EXPECT_EQ(m.Field(), 0x0100);
        EXPECT_EQ(m.U16At(T(0, 0x0110)), messageId);
        EXPECT_EQ(m.U16At(T(0, 0x1002)), 1) << "event type";
        EXPECT_EQ(UidText(m.command.at(T(0, 0x0002))), kPrinter);
        EXPECT_EQ(UidText(m.command.at(T(0, 0x1000))), kPrinterInstance);
        EXPECT_EQ(m.dataSet, printerStatus_);
    }

    // The whole exchange over an associated peer: events sent while an
    // image box N-SET is half received, then while the peer's further
    // requests are answered; the peer's response to one event is matched.
    void Exchange(Peer& peer) {
        // A peer that takes short PDUs: every event goes as several.
        ASSERT_TRUE(peer.Send(AssociateRq("PRINTSCP", "MODALITY", RequestItems({{1, kGrayscalePrint}, {3, kVerification}}, 1024))));
        ASSERT_EQ(peer.ReadPdu().at(0), 0x02);
        Message m;
        // Answered: the association's handle is among the open ones.
        ASSERT_TRUE(peer.Send(EchoRq(1, UidValue(kVerification), 3)));
        ASSERT_TRUE(ReadMessage(peer, m));
        const auto open = pvx::OpenAssociations();
        ASSERT_EQ(open.size(), 1u);
        const std::shared_ptr<pvx::AssociationHandle> handle = open[0];

        ASSERT_TRUE(peer.Send(Cat({Request(0x0140, 2, kFilmSession, "", true), DataSetPdus({})})));
        ASSERT_TRUE(ReadMessage(peer, m));
        ASSERT_TRUE(peer.Send(Cat({Request(0x0140, 3, kFilmBox, "", true), DataSetPdus(El(T(0x2010, 0x10), Str("STANDARD\\1,1")))})));
        ASSERT_TRUE(ReadMessage(peer, m));
        ASSERT_EQ(m.U16At(T(0, 0x0900)), 0);
        const std::string imageBox = ReferencedInstances(m.dataSet).at(0);

        Bytes pixels(1024 * 1024);
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 7);
        const Bytes dataSet = DataSetPdus(ImageBoxDataSet({1024, 1024}, pixels));
        const size_t half = (dataSet.size() / 2) / 16384 * 16384;  // a PDU boundary (16372 + 12 bytes each)
        ASSERT_TRUE(peer.Send(Cat({Request(0x0120, 4, kGrayImageBox, imageBox, true), Bytes(dataSet.begin(), dataSet.begin() + long(half))})));

        // The request is being served (its data set is not whole yet): the events come meanwhile.
        std::vector<uint16_t> ids;
        Report(handle, 20, ids).join();
        for (int i = 0; i < 20; ++i) {
            ASSERT_TRUE(ReadMessage(peer, m));
            ExpectEvent(m, uint16_t(i + 1));
            ASSERT_EQ(ids[size_t(i)], i + 1);
        }

        // Events sent while the peer's requests are read and answered.
        std::thread reporter = Report(handle, kEvents, ids);
        Bytes rest(dataSet.begin() + long(half), dataSet.end());
        for (uint16_t id = 5; id < 5 + kRequests; ++id) rest = Cat({rest, Request(0x0110, id, kPrinter, kPrinterInstance, false)});
        const bool sent = peer.Send(rest);
        int events = 0, printerAnswers = 0, imageAnswers = 0;
        while (events < kEvents || printerAnswers < kRequests || imageAnswers < 1) {
            if (!ReadMessage(peer, m)) {
                reporter.join();
                FAIL() << events << " events, " << printerAnswers << " N-GET responses";
            }
            if (m.Field() == 0x0100) {
                ExpectEvent(m, uint16_t(21 + events++));
            } else if (m.Field() == 0x8110) {
                EXPECT_EQ(m.U16At(T(0, 0x0120)), 5 + printerAnswers++);
                EXPECT_EQ(m.U16At(T(0, 0x0900)), 0);
                EXPECT_EQ(Elements(m.dataSet).at(T(0x2110, 0x0010)), Str("NORMAL"));
            } else {
                EXPECT_EQ(m.Field(), 0x8120);
                EXPECT_EQ(m.U16At(T(0, 0x0900)), 0) << "the image arrived whole";
                ++imageAnswers;
            }
        }
        reporter.join();
        ASSERT_TRUE(sent);

        // The peer answers the last event: it is matched and forgotten; the one before is still awaited.
        const uint16_t last = uint16_t(20 + kEvents);
        ASSERT_TRUE(peer.Send(PData(1, 0x03, CommandSet({{T(0, 0x0002), UidValue(kPrinter)},
                                                         {T(0, 0x0100), U16(0x8100)},
                                                         {T(0, 0x0120), U16(last)},
                                                         {T(0, 0x0800), U16(0x0101)},
                                                         {T(0, 0x0900), U16(0)},
                                                         {T(0, 0x1000), UidValue(kPrinterInstance)}}))));
        ASSERT_TRUE(peer.Send(EchoRq(1000, UidValue(kVerification), 3)));
        ASSERT_TRUE(ReadMessage(peer, m));
        EXPECT_EQ(m.U16At(T(0, 0x0120)), 1000) << "the response to ours needs no answer";
        EXPECT_FALSE(handle->TakeResponse(last).has_value()) << "answered already";
        EXPECT_TRUE(handle->TakeResponse(last - 1).has_value()) << "still awaited";

        ASSERT_TRUE(peer.Send(ReleaseRq()));
        EXPECT_EQ(peer.ReadPdu(), ReleaseRp());
    }

    static constexpr int kEvents = 200, kRequests = 200;
    Bytes printerStatus_;
};

TEST_F(EventReport, AnotherThreadSendsWhileTheAssociationIsServed) {
    ServedConnection c;
    PlainPeer peer(c.peer());
    Exchange(peer);
    c.Finish();
    EXPECT_TRUE(pvx::OpenAssociations().empty()) << "an ended association is no longer open";
}

// A peer that stops reading holds up its own reports and no other
// association's: another association's report comes at once, and the stalled
// one is ended once it has read nothing for the send timeout (the idle
// timeout), with a line that says so.
TEST_F(EventReport, APeerThatStopsReadingHoldsUpNoOtherAssociation) {
    SetConnectionTimeouts(30000, 2000);
    struct Reset {
        ~Reset() { SetConnectionTimeouts(30000, 60000); }
    } reset;
    ServedConnection stalledConnection, liveConnection;
    PlainPeer stalled(stalledConnection.peer()), live(liveConnection.peer());
    const auto associate = [&](Peer& peer) {
        ASSERT_TRUE(peer.Send(AssociateRq("PRINTSCP", "MODALITY", RequestItems({{1, kGrayscalePrint}, {3, kVerification}}))));
        ASSERT_EQ(peer.ReadPdu().at(0), 0x02);
        Message m;
        ASSERT_TRUE(peer.Send(EchoRq(1, UidValue(kVerification), 3)));
        ASSERT_TRUE(ReadMessage(peer, m));
    };
    associate(stalled);
    ASSERT_EQ(pvx::OpenAssociations().size(), 1u);
    const std::weak_ptr<pvx::AssociationHandle> stalledHandle = pvx::OpenAssociations()[0];
    associate(live);
    std::weak_ptr<pvx::AssociationHandle> liveHandle;
    for (const auto& h : pvx::OpenAssociations())
        if (h != stalledHandle.lock()) liveHandle = h;
    const auto report = [&](const std::weak_ptr<pvx::AssociationHandle>& to) {
        pvx::QueueEventReport({to, {1, kPrinter, kPrinterInstance, 1, printerStatus_, "printer NORMAL"}});
    };
    // Far more than the connection holds: the stalled peer's reports wait
    // in a send until its socket has room.
    for (int i = 0; i < 1000; ++i) report(stalledHandle);
    int queued = 0;
    for (int same = 0; same < 5;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        int now = 0;
        ::ioctl(stalledConnection.peer(), FIONREAD, &now);
        same = now > 0 && now == queued ? same + 1 : 0;
        queued = now;
    }
    ASSERT_LT(size_t(queued), 1000 * printerStatus_.size()) << "the stalled peer's connection is full";

    const auto before = std::chrono::steady_clock::now();
    report(liveHandle);
    Message m;
    ASSERT_TRUE(ReadMessage(live, m));
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1)) << "not held up by the stalled peer";
    ExpectEvent(m, 1);

    // The stalled peer stays busy (it answers an event now and then, which
    // needs no answer), so only its unread reports can end it.
    const Bytes answer = PData(1, 0x03, CommandSet({{T(0, 0x0002), UidValue(kPrinter)},
                                                    {T(0, 0x0100), U16(0x8100)},
                                                    {T(0, 0x0120), U16(2)},
                                                    {T(0, 0x0800), U16(0x0101)},
                                                    {T(0, 0x0900), U16(0)},
                                                    {T(0, 0x1000), UidValue(kPrinterInstance)}}));
    std::string stalledLine;
    for (uint16_t id = 2; id < 100 && !stalledHandle.expired(); ++id) {
        ::send(stalledConnection.peer(), answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        // The live association is answered all the while.
        ASSERT_TRUE(live.Send(EchoRq(id, UidValue(kVerification), 3)));
        ASSERT_TRUE(ReadMessage(live, m));
        EXPECT_EQ(m.U16At(T(0, 0x0120)), id);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(stalledHandle.expired()) << "the stalled association ended";
    vx::EventMessage e;
    while (events_.TryTake(e))
        if (e.code == EventReportsStalled) stalledLine = e.text;
    EXPECT_NE(stalledLine.find("PRINTSCP"), std::string::npos) << stalledLine;
    EXPECT_NE(stalledLine.find("the association was aborted"), std::string::npos) << stalledLine;

    ASSERT_TRUE(live.Send(ReleaseRq()));
    EXPECT_EQ(live.ReadPdu(), ReleaseRp());
}

TEST_F(EventReport, AnotherThreadSendsOverTls) {
    TempDir files;
    const std::string certificate = (files.path() / "server.crt").string(), key = (files.path() / "server.key").string();
    std::string error;
    ASSERT_TRUE(vx::MakeSelfSignedCertificate("127.0.0.1", certificate, key, error)) << error;
    const vx::TlsServerPtr server = vx::NewTlsServer({certificate, key, ""}, error);
    ASSERT_TRUE(server) << error;

    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    std::thread served([&, fd = sv[1]] {
        auto transport = std::make_shared<vx::Transport>(fd);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        std::string why;
        if (transport->AcceptTls(server, deadline, why)) pvx::ServeConnection(std::move(transport), deadline);
    });
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    {
        TlsPeer peer(context, sv[0]);
        EXPECT_TRUE(peer.connected());
        if (peer.connected()) Exchange(peer);
    }
    ::close(sv[0]);
    served.join();
    SSL_CTX_free(context);
    EXPECT_TRUE(pvx::OpenAssociations().empty());
}

}  // namespace
