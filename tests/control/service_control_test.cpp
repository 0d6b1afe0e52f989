/*
 * Runs the print service inside the test process and talks to it over loopback TCP, as echoscu or
 * as a DICOM peer built from raw PDUs. A test writes the process-wide printer table first, then
 * calls StartService, makes its connections, and ends with StopService or by letting the
 * ServiceState go out of scope. The two endings differ: a stop closes the port and leaves open
 * associations alone, while the end of the state closes connections and joins threads. The
 * connection limit and the print and spool directories are process-wide too, so tests that change
 * them set them again at their end.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "dicom_peer.h"
#include "loopback.h"
#include "palisandervox.h"
#include "service_control.h"
#include "dimse_builder.h"
#include "pdf_check.h"
#include "print_session_client.h"
#include "printer.h"
#include "temp_dir.h"

namespace {

using namespace std::chrono_literals;

using test::Connect;
using test::FreePort;

// A table with one entry, PRINTSCP on the built-in printer, listening on `port`.
void ServeOnPort(int port) {
    // The table is shared with the service's threads, so it is filled under the write guard. It is
    // cleared first because entries of an earlier test would otherwise remain. The port is kept as
    // text, as the configuration has it.
    PrinterTableWriteGuard guard;
    PrinterTable& t = *GetPrinterInfoList();
    std::memset(&t, 0, sizeof t);
    std::snprintf(t.portText, sizeof t.portText, "%d", port);
    t.entryCount = 1;
    std::strcpy(t.entries[0].aeTitle, "PRINTSCP");
    std::strcpy(t.entries[0].printerName, "Palisandervox");
}

// Gives each test a port of its own and a table that names it. The port is chosen before the start
// because StartService reads it from the table.
class Listener : public ::testing::Test {
protected:
    void SetUp() override {
        port_ = FreePort();
        ServeOnPort(port_);
    }
    // Runs after tests that have stopped the service themselves as well, so StopService has to
    // accept a service that is already stopped.
    void TearDown() override { velmora::StopService(state_); }

    // Gives the raw status of std::system: 0 when echoscu ran and succeeded, something else when
    // the association failed or the tool is not installed.
    int Echoscu() const {
        const std::string command = "echoscu -aec PRINTSCP 127.0.0.1 " + std::to_string(port_) + " >/dev/null 2>&1";
        return std::system(command.c_str());
    }

    int port_ = 0;
    velmora::ServiceState state_;
};

TEST_F(Listener, EchoscuSucceedsBeforeAndAfterPauseAndStart) {
    // StartService has three answers: true for a service that listens, false for a start that
    // failed, and an empty optional when it counts as started already and nothing was done.
    ASSERT_EQ(velmora::StartService(state_), std::optional<bool>(true));
    EXPECT_EQ(Echoscu(), 0) << "DCMTK echoscu (package dcmtk) against the service";
    velmora::StopService(state_);
    EXPECT_EQ(ListeningSocket(), -1);
    EXPECT_EQ(Connect(port_), -1) << "paused: nothing listens";
    ASSERT_EQ(velmora::StartService(state_), std::optional<bool>(true)) << "rebinding right after a pause";
    EXPECT_EQ(Echoscu(), 0);
}

TEST_F(Listener, StartWhileRunningDoesNothing) {
    ASSERT_EQ(velmora::StartService(state_), std::optional<bool>(true));
    const int socketBefore = ListeningSocket();
    EXPECT_EQ(velmora::StartService(state_), std::nullopt);
    EXPECT_EQ(ListeningSocket(), socketBefore);
}

TEST_F(Listener, PortInUseOrBadPortTextFailsAndStaysStartedUntilStopped) {
    // The blocker listens on all addresses, so the service's own bind to the port fails whichever
    // local address it uses.
    const int blocker = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = test::LoopbackAddress(port_);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(blocker, 1), 0);
    EXPECT_EQ(velmora::StartService(state_), std::optional<bool>(false));
    // A failed start still counts as started. This is why the next StartService returns the empty
    // optional and why a StopService has to come between two attempts.
    EXPECT_EQ(state_.serviceRunning.load(), 1);
    EXPECT_EQ(velmora::StartService(state_), std::nullopt) << "no retry before a pause";
    velmora::StopService(state_);
    ::close(blocker);
    ASSERT_EQ(velmora::StartService(state_), std::optional<bool>(true)) << "a start after the pause tries again";
    velmora::StopService(state_);

    // A port nobody could find (empty or 0 would bind one the system picks) is no start either.
    for (const char* text : {"no-such-port", "", "0"}) {
        {
            // The guard ends with this inner block, so that StartService does not run while this
            // thread still holds the table for writing.
            PrinterTableWriteGuard guard;
            std::strcpy(GetPrinterInfoList()->portText, text);
        }
        EXPECT_EQ(velmora::StartService(state_), std::optional<bool>(false)) << '"' << text << '"';
        EXPECT_EQ(ListeningSocket(), -1) << '"' << text << '"';
        velmora::StopService(state_);
    }
}

TEST_F(Listener, AConnectionMadeBeforeTheStopIsStillServed) {
    ASSERT_EQ(velmora::StartService(state_), std::optional<bool>(true));
    // Accepted already or still in the backlog when the stop comes: served either way.
    const int fd = Connect(port_);
    ASSERT_GE(fd, 0);
    velmora::StopService(state_);
    EXPECT_EQ(ListeningSocket(), -1);
    EXPECT_EQ(Connect(port_), -1) << "the port is closed once the stop returns";
    // The association is asked for after the stop has returned, so the connection's thread must
    // work on without the listening socket. The echo that follows shows that it serves requests
    // and does not merely accept.
    ASSERT_TRUE(test::SendBytes(fd, test::AssociateRq("PRINTSCP", {{1, test::kVerification}})));
    EXPECT_EQ(test::ReadPdu(fd)[0], 0x02);
    ASSERT_TRUE(test::SendBytes(fd, test::EchoRq(1, test::UidValue(test::kVerification))));
    EXPECT_EQ(test::ReadPdu(fd).size(), 90u);
    ::close(fd);
}

}  // namespace

namespace {

using namespace std::chrono_literals;

// Adds a small connection limit to the Listener tests. The limit is process-wide and outlives the
// fixture, so it is put back to 500 once the service has stopped.
class ConnectionBound : public Listener {
protected:
    void TearDown() override {
        Listener::TearDown();
        SetConnectionLimit(500);
    }
    // A connection that has an association: a print association left open.
    int Associated() const {
        // The socket is returned open and is the caller's to close. Reading the answer first makes
        // sure that the service has the association on record before the test goes on.
        const int fd = test::Connect(port_);
        test::SendBytes(fd, test::AssociateRq("PRINTSCP", {{1, test::kGrayscalePrint}}));
        EXPECT_EQ(test::ReadPdu(fd)[0], 0x02);
        return fd;
    }
};

TEST_F(ConnectionBound, PastTheBoundTheOldestIdleConnectionMakesRoom) {
    SetConnectionLimit(3);
    ASSERT_EQ(velmora::StartService(state_), std::optional<bool>(true));
    const int associated = Associated();
    // Connected one after the other, so idle1 is the older. The association is older still, but it
    // may not be the one that goes: with the limit at 3, echoscu is the fourth and idle1 has to
    // make room.
    const int idle1 = test::Connect(port_), idle2 = test::Connect(port_);
    // A connect succeeds as soon as the backlog takes it. Without the wait echoscu might be
    // admitted before the limit is reached, or the idle two not yet be counted.
    std::this_thread::sleep_for(200ms);  // all three admitted
    EXPECT_EQ(Echoscu(), 0) << "a new peer is served";
    EXPECT_TRUE(test::ReadToClose(idle1).closed) << "the oldest connection without an association went";
    // A short limit, because here the expected outcome is that nothing happens.
    const test::Ending younger = test::ReadToClose(idle2, 300);
    EXPECT_FALSE(younger.closed) << "only as many go as make room";
    // The associated one was left alone: it still answers.
    ASSERT_TRUE(test::SendBytes(associated, test::EchoRq(1, test::UidValue(test::kVerification))));
    EXPECT_EQ(test::ReadPdu(associated).size(), 90u);
    for (int fd : {associated, idle1, idle2}) ::close(fd);
}

TEST_F(ConnectionBound, WhenEveryConnectionHasAnAssociationANewOneIsClosedAtOnce) {
    SetConnectionLimit(2);
    ASSERT_EQ(velmora::StartService(state_), std::optional<bool>(true));
    const int first = Associated(), second = Associated();
    const int third = test::Connect(port_);
    const test::Ending ending = test::ReadToClose(third);
    EXPECT_TRUE(ending.closed);
    // The third peer gets no refusal PDU, just the end of the connection.
    EXPECT_TRUE(ending.bytes.empty());
    for (int fd : {first, second, third}) ::close(fd);
}

// Not a Listener test, because the state has to be destroyed in the middle: the inner block's end
// plays the program's exit. The socket is declared outside it so that its closing can be seen
// afterwards.
TEST(ServiceExit, EndsEveryConnectionAndJoinsItsThread) {
    const int port = test::FreePort();
    ServeOnPort(port);
    int fd = -1;
    {
        velmora::ServiceState state;
        ASSERT_EQ(velmora::StartService(state), std::optional<bool>(true));
        fd = test::Connect(port);
        test::SendBytes(fd, test::AssociateRq("PRINTSCP", {{1, test::kGrayscalePrint}}));
        ASSERT_EQ(test::ReadPdu(fd)[0], 0x02);
        velmora::StopService(state);
        EXPECT_EQ(ConnectionThreadCount(), 1u) << "a pause leaves the association alone";
    }
    EXPECT_EQ(ConnectionThreadCount(), 0u);
    EXPECT_EQ(ConnectionsServed(), 0);
    EXPECT_TRUE(test::ReadToClose(fd).closed);
    ::close(fd);
}

}  // namespace

namespace {

TEST(ServiceExit, AFilmInHandIsPrintedBeforeTheProgramGoes) {
    TempDir dir;
    vx::SetPrintDirectory(dir.path().string());
    const int port = test::FreePort();
    ServeOnPort(port);
    {
        velmora::ServiceState state;
        ASSERT_EQ(velmora::StartService(state), std::optional<bool>(true));
        const int fd = test::Connect(port);
        test::SendBytes(fd, test::AssociateRq("PRINTSCP", {{1, test::kGrayscalePrint}}));
        ASSERT_EQ(test::ReadPdu(fd)[0], 0x02);
        using namespace test;
        // The layout STANDARD\1,1 gives a film with one image box. The answer carries the UIDs the
        // service made up, and the image and print requests that follow must name them.
        SendBytes(fd, Cat({Request(0x0140, 1, kFilmBox, "", true), DataSetPdus(El(T(0x2010, 0x10), Str("STANDARD\\1,1")))}));
        const FilmBoxAnswer box = ReadFilmBoxAnswer(fd);
        ASSERT_EQ(box.imageBoxes.size(), 1u);
        // A film of 2048 * 2048 = 4194304 bytes takes a while to print, which makes it likely that
        // the job is still under way when the block ends.
        SendBytes(fd, Cat({Request(0x0120, 2, kGrayImageBox, box.imageBoxes[0], true),
                           DataSetPdus(ImageBoxDataSet({2048, 2048}, Bytes(2048 * 2048, 100)))}));
        ReadPdu(fd, 30000);
        SendBytes(fd, Request(0x0130, 3, kFilmBox, box.uid, false));
        ASSERT_FALSE(ReadPdu(fd).empty());
        ::close(fd);
    }  // the program's exit, with the job maybe still in hand
    // Counted at once, without waiting: the end of the state must not return before the job is
    // printed.
    EXPECT_EQ(test::FilesIn(dir.path() / "prints").size(), 1u);
    vx::SetPrintDirectory("");
}

// The names of this process's threads now.
std::vector<std::string> ThreadNames() {
    // Linux lists a process's threads under /proc/self/task. The kernel cuts names to 15
    // characters; the longest looked for here has 13, so they can be compared whole.
    std::vector<std::string> names;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        names.push_back(name);
    }
    return names;
}

// The service's end joins every thread it started: the associations' event
// senders, the printer watch, the print workers and the spool's retries,
// with associations still open and their print jobs' reports flowing.
TEST(ServiceExit, EveryThreadTheServiceStartedIsJoined) {
    TempDir dir;
    vx::SetPrintDirectory(dir.path().string());
    SetSpoolDirectory((dir.path() / "spool").c_str());
    const int port = test::FreePort();
    ServeOnPort(port);
    // Taken before the start, because the final check compares counts with these and does not ask
    // for zero: a thread left by earlier tests is not this service's doing.
    const std::vector<std::string> before = ThreadNames();
    std::vector<int> peers;
    {
        velmora::ServiceState state;
        ASSERT_EQ(velmora::StartService(state), std::optional<bool>(true));
        StartSpoolRetry();
        using namespace test;
        for (int film = 0; film < 2; ++film) {
            const int fd = Connect(port);
            peers.push_back(fd);
            // The second presentation context asks for the print job class, which lets the service
            // send job reports on this association. Context ids are odd, as DICOM requires.
            SendBytes(fd, AssociateRq("PRINTSCP", "MODALITY", RequestItems({{1, kGrayscalePrint}, {3, kPrintJob}})));
            ASSERT_EQ(ReadPdu(fd)[0], 0x02);
            SendBytes(fd, Cat({Request(0x0140, 1, kFilmBox, "", true), DataSetPdus(El(T(0x2010, 0x10), Str("STANDARD\\1,1")))}));
            const FilmBoxAnswer box = ReadFilmBoxAnswer(fd);
            ASSERT_EQ(box.imageBoxes.size(), 1u);
            SendBytes(fd, Cat({Request(0x0120, 2, kGrayImageBox, box.imageBoxes[0], true),
                               DataSetPdus(ImageBoxDataSet({64, 64}, Bytes(64 * 64, 100)))}));
            ReadPdu(fd);
            SendBytes(fd, Request(0x0130, 3, kFilmBox, box.uid, false));
            // The answer, and the reports that follow: read as they come, never answered.
            ASSERT_FALSE(ReadPdu(fd).empty());
        }
        // Looked at while both peers are connected, since the check after the exit proves
        // something only for threads that really ran.
        const std::vector<std::string> running = ThreadNames();
        for (const char* name : {"event-reports", "printer-watch", "print-worker", "spool-retries"})
            EXPECT_NE(std::count(running.begin(), running.end(), name), 0) << name << " runs while the service does";
    }  // the program's exit, its associations open
    const std::vector<std::string> after = ThreadNames();
    for (const char* name : {"event-reports", "printer-watch", "print-worker", "spool-retries", "spool-watch"})
        EXPECT_EQ(std::count(after.begin(), after.end(), name), std::count(before.begin(), before.end(), name))
            << name << " is left running: " << ::testing::PrintToString(after);
    for (int fd : peers) {
        // Reports may still lie unread in the socket, so this reads through them up to the end of
        // the stream.
        EXPECT_TRUE(test::ReadToClose(fd).closed);
        ::close(fd);
    }
    SetSpoolDirectory("");
    vx::SetPrintDirectory("");
}

}  // namespace
