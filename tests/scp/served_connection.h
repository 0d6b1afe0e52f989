// Runs the connection routine on one end of a socket pair; the test plays
// the SCU on the other end and reads the service events afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

#include "palisandervox.h"
#include "print_worker.h"
#include "printer.h"
#include "temp_dir.h"

namespace test {

class ServedConnection {
public:
    ServedConnection() {
        int sv[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) ADD_FAILURE() << "socketpair";
        peer_ = sv[0];
        server_ = std::thread([fd = sv[1]] { GetAllPdu(fd); });
    }
    ~ServedConnection() { Finish(); }

    int peer() const { return peer_; }
    // Closes our end and waits until the server thread has ended.
    void Finish() {
        if (peer_ >= 0) ::close(peer_);
        peer_ = -1;
        if (server_.joinable()) server_.join();
    }

private:
    int peer_ = -1;
    std::thread server_;
};

// A printer table with the given AE titles and an event sink, for one test.
class ServiceFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ResetTable();
        SetMainHwnd(&events_);
        vx::SetPrintDirectory(prints_.path().string());
    }
    void TearDown() override {
        SetMainHwnd(nullptr);
        vx::SetPrintDirectory("");
        ResetTable();
    }
    static void ResetTable() {
        PrinterTableWriteGuard guard;
        std::memset(GetPrinterInfoList(), 0, sizeof(PrinterTable));
    }
    void AddPrinters(std::initializer_list<const char*> titles) {
        for (const char* t : titles) ASSERT_EQ(AddPrinterX(t, "Palisandervox"), 1) << t;
    }
    // The events so far, once the prints handed over have ended.
    std::vector<uint16_t> EventCodes() {
        pvx::WaitForPrintJobs(30000);
        std::vector<uint16_t> codes;
        vx::EventMessage m;
        while (events_.TryTake(m)) {
            if (m.code == AssociationAudit) continue;  // read by the audit's own test
            codes.push_back(m.code);
            values_.push_back(m.value);
        }
        return codes;
    }
    const std::vector<uint32_t>& EventValues() const { return values_; }

    vx::EventQueue events_;
    std::vector<uint32_t> values_;
    TempDir prints_;  // where films printed on the built-in printer go
};

}  // namespace test
