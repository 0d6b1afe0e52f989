/*
 * Checks the shared printer table through its raw bytes, its add call and its lookups, and the
 * event sink beside it. The table is one global object, so the fixture zeroes it before and after
 * each test and tests start from no entries. Tests that write entries in place hold a
 * PrinterTableWriteGuard while they do so; the last one runs such writes against concurrent
 * readers.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "printer_table.h"
#include "served_connection.h"

namespace {

using test::ServiceFixture;

class PrinterTableTest : public ServiceFixture {};

TEST_F(PrinterTableTest, LayoutIsTheFileImage) {
    ASSERT_EQ(AddPrinterX("AE1", "Printer One"), 1);
    const auto* bytes = reinterpret_cast<const uint8_t*>(GetPrinterInfoList());
    EXPECT_EQ(bytes[0], 1);
    // The name starts at byte 24 and the title at byte 124, so moving or resizing a field before
    // either one fails here.
    EXPECT_STREQ(reinterpret_cast<const char*>(bytes + 24), "Printer One");
    EXPECT_STREQ(reinterpret_cast<const char*>(bytes + 124), "AE1");
}

TEST_F(PrinterTableTest, AddRefusesTooLongDuplicateAndSixth) {
    const std::string t15(15, 'T'), t16(16, 'T'), p90(90, 'P'), p91(91, 'P');
    EXPECT_EQ(AddPrinterX(t16.c_str(), "p"), 0);
    EXPECT_EQ(AddPrinterX("a", p91.c_str()), 0);
    EXPECT_EQ(AddPrinterX(t15.c_str(), p90.c_str()), 1);
    EXPECT_EQ(AddPrinterX("ae", "p"), 1);
    // The name differs from the first "ae" entry, so the title alone decides what counts as a
    // duplicate.
    EXPECT_EQ(AddPrinterX("ae", "other"), 0) << "duplicate";
    EXPECT_EQ(AddPrinterX("AE", "p"), 1) << "differs in case only";
    EXPECT_EQ(AddPrinterX("", "p"), 1) << "empty title is the dialog's business";
    EXPECT_EQ(AddPrinterX("fifth", "p"), 1);
    // A copy of the whole table shows that a refused add changes no byte, not just that the count
    // stays at 5.
    PrinterTable before;
    std::memcpy(&before, GetPrinterInfoList(), sizeof before);
    EXPECT_EQ(AddPrinterX("sixth", "p"), 0);
    EXPECT_EQ(std::memcmp(&before, GetPrinterInfoList(), sizeof before), 0);
    EXPECT_EQ(GetPrinterInfoList()->entryCount, 5);
    EXPECT_STREQ(GetPrinterInfoList()->entries[0].printerName, p90.c_str());
}

TEST_F(PrinterTableTest, ReadersNeverLookPastFiveEntries) {
    AddPrinters({"A", "B"});
    {
        PrinterTableWriteGuard guard;
        GetPrinterInfoList()->entryCount = 1000;
    }
    // The called title is passed as a 16-byte field padded with spaces, while the table holds
    // plain "B".
    EXPECT_EQ(pvx::FindCalledPrinter(reinterpret_cast<const uint8_t*>("B               "))->index, 1);
    EXPECT_FALSE(pvx::CopyPrinterEntry(5));
    EXPECT_EQ(AddPrinterX("C", "p"), 0) << "table counts as full";
}

TEST_F(PrinterTableTest, EventsBeforeASinkAreLost) {
    SetMainHwnd(nullptr);
    pvx::PostServiceEvent(FilmPrinted, 0);
    SetMainHwnd(&events_);
    pvx::PostServiceEvent(ObjectDeleted, 0);
    EXPECT_EQ(EventCodes(), (std::vector<uint16_t>{ObjectDeleted}));
}

// The window thread rewrites entries in place while connection threads look
// titles up and copy entries: every copy must be one whole version.
TEST_F(PrinterTableTest, ReadersSeeWholeEntriesWhileTheWindowThreadWrites) {
    AddPrinters({"AAAAAAAAAAAAAAA", "BBBBBBBBBBBBBBB"});
    auto rewrite = [](char c) {
        PrinterTableWriteGuard guard;
        PrinterEntry& e = GetPrinterInfoList()->entries[0];
        std::memset(e.printerName, c, 15);
        std::memset(e.aeTitle, c, 15);
    };
    // AddPrinters gave entry 0 the name "Palisandervox", which differs from its title, so without
    // this first rewrite the readers would count whole copies as torn.
    rewrite('A');
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 4; ++r) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                if (auto e = pvx::CopyPrinterEntry(0)) {
                    const char first = e->aeTitle[0];
                    // Each rewrite fills both fields with one letter, so any mixture within or
                    // between them means a copy caught halfway.
                    for (int i = 0; i < 15; ++i) torn += e->aeTitle[i] != first || e->printerName[i] != first;
                }
                pvx::FindCalledPrinter(reinterpret_cast<const uint8_t*>("BBBBBBBBBBBBBBB "));
            }
        });
    }
    for (int round = 0; round < 2000; ++round) rewrite(round % 2 ? 'X' : 'Y');
    stop = true;
    for (auto& t : readers) t.join();
    EXPECT_EQ(torn.load(), 0);
}

}  // namespace
