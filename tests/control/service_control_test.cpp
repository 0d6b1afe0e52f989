#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "dicom_peer.h"
#include "loopback.h"
#include "palisandervox.h"
#include "service_control.h"

namespace {

using namespace std::chrono_literals;

using test::Connect;
using test::FreePort;

class Listener : public ::testing::Test {
protected:
    void SetUp() override {
        port_ = FreePort();
        PrinterTableWriteGuard guard;
        PrinterTable& t = *GetPrinterInfoList();
        std::memset(&t, 0, sizeof t);
        std::snprintf(t.portText, sizeof t.portText, "%d", port_);
        t.entryCount = 1;
        std::strcpy(t.entries[0].aeTitle, "PRINTSCP");
        std::strcpy(t.entries[0].printerName, "Palisandervox");
    }
    void TearDown() override { velmora::StopService(state_); }

    int Echoscu() const {
        const std::string command = "echoscu -aec PRINTSCP 127.0.0.1 " + std::to_string(port_) + " >/dev/null 2>&1";
        return std::system(command.c_str());
    }

    int port_ = 0;
    velmora::ServiceState state_;
};

TEST_F(Listener, EchoscuSucceedsBeforeAndAfterPauseAndStart) {
    ASSERT_EQ(velmora::StartService(state_), std::optional<bool>(true));
    EXPECT_EQ(Echoscu(), 0) << "DCMTK echoscu (package dcmtk) against the service";
    velmora::StopService(state_);
    EXPECT_EQ(velmora::listenSocket.load(), -1);
    EXPECT_EQ(Connect(port_), -1) << "paused: nothing listens";
    ASSERT_EQ(velmora::StartService(state_), std::optional<bool>(true)) << "rebinding right after a pause";
    EXPECT_EQ(Echoscu(), 0);
}

TEST_F(Listener, StartWhileRunningDoesNothing) {
    ASSERT_EQ(velmora::StartService(state_), std::optional<bool>(true));
    const int socketBefore = velmora::listenSocket.load();
    EXPECT_EQ(velmora::StartService(state_), std::nullopt);
    EXPECT_EQ(velmora::listenSocket.load(), socketBefore);
}

TEST_F(Listener, PortInUseOrBadPortTextFailsAndStaysStartedUntilStopped) {
    const int blocker = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = test::LoopbackAddress(port_);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(blocker, 1), 0);
    EXPECT_EQ(velmora::StartService(state_), std::optional<bool>(false));
    EXPECT_EQ(state_.serviceRunning.load(), 1);
    EXPECT_EQ(velmora::StartService(state_), std::nullopt) << "no retry before a pause";
    velmora::StopService(state_);
    ::close(blocker);
    ASSERT_EQ(velmora::StartService(state_), std::optional<bool>(true)) << "a start after the pause tries again";
    velmora::StopService(state_);

    // A port nobody could find (empty or 0 would bind one the system picks) is no start either.
    for (const char* text : {"no-such-port", "", "0"}) {
        {
            PrinterTableWriteGuard guard;
            std::strcpy(GetPrinterInfoList()->portText, text);
        }
        EXPECT_EQ(velmora::StartService(state_), std::optional<bool>(false)) << '"' << text << '"';
        EXPECT_EQ(velmora::listenSocket.load(), -1) << '"' << text << '"';
        velmora::StopService(state_);
    }
}

TEST_F(Listener, ConnectionDuringTheStopWaitIsStillServed) {
    ASSERT_EQ(velmora::StartService(state_), std::optional<bool>(true));
    std::thread stopper([this] { velmora::StopService(state_); });
    std::this_thread::sleep_for(100ms);
    const int fd = Connect(port_);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(test::SendBytes(fd, test::AssociateRq("PRINTSCP", {{1, test::kVerification}})));
    EXPECT_EQ(test::ReadPdu(fd)[0], 0x02);
    ASSERT_TRUE(test::SendBytes(fd, test::EchoRq(1, test::UidValue(test::kVerification))));
    EXPECT_EQ(test::ReadPdu(fd).size(), 90u);
    ::close(fd);
    stopper.join();
    EXPECT_EQ(velmora::listenSocket.load(), -1);
    EXPECT_EQ(Connect(port_), -1);
}

}  // namespace
