// Films printed through a local association: a 2 x 2 film of four gray
// levels, its N-ACTION, what the built-in printer wrote; and the spool
// beside the prints.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <vector>

#include "local_association.h"
#include "palisandervox.h"
#include "pdf_check.h"
#include "print_objects.h"
#include "print_worker.h"
#include "printer.h"
#include "temp_dir.h"

namespace test {

// A 2 x 2 film of four gray levels on the printer of table entry 0.
class FilmPrinting : public LocalAssociation {
protected:
    void SetUp() override {
        LocalAssociation::SetUp();
        SetPrinter("Palisandervox");
        SetMainHwnd(&events_);
        vx::SetPrintDirectory(dir_.path().string());
    }
    void TearDown() override {
        SetMainHwnd(nullptr);
        vx::SetPrintDirectory("");
        LocalAssociation::TearDown();
    }
    // The table's entry, and the association's printer as if it had been accepted now.
    void SetPrinter(const char* name) {
        AcceptFor(name);
        PrinterTableWriteGuard guard;
        PrinterTable& t = *GetPrinterInfoList();
        std::memset(&t, 0, sizeof t);
        t.entryCount = 1;
        std::strcpy(t.entries[0].aeTitle, "PRINTSCP");
        std::strcpy(t.entries[0].printerName, name);
    }
    // Under the memory bound a film is composed whole or refused: never a
    // Success for a page that lacks one of its images. Images of 600 x 800
    // are drawn 599 wide, so each is scaled into its cell.
    void ComposedWholeOrRefused() {
        const struct { const char* why; int64_t room; uint16_t status; } cases[] = {
            {"room for the page and no more", 0, 0},
            {"no room for the page", -1, 0xC605},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.why);
            FilmBox("STANDARD\\2,1");
            ASSERT_EQ(SetImage({800, 600}, Bytes(600 * 800, 60), 0), 0);
            ASSERT_EQ(SetImage({800, 600}, Bytes(600 * 800, 190), 1), 0);
            const uint64_t page = pvx::PageBytes(Box());
            struct Bound {
                explicit Bound(uint64_t bytes) { SetImageMemoryLimit(bytes); }
                ~Bound() { SetImageMemoryLimit(pvx::DefaultImageMemoryLimit()); }
            } bound(pvx::ImageMemoryInUse() + uint64_t(int64_t(page) + c.room));
            const size_t before = Prints().size();
            EXPECT_EQ(Action(), c.status);
            pvx::WaitForPrintJobs(30000);
            if (c.status != 0) {
                EXPECT_EQ(Prints().size(), before) << "nothing printed";
                EXPECT_TRUE(Box().HasImages()) << "the film box keeps its images";
                continue;
            }
            ASSERT_EQ(Prints().size(), before + 1);
            // 1201 x 800 on A4 (2480 wide at 300 dpi): both images are on the page.
            const auto printed = Rasterise(Prints().back().string(), 300);
            const double k = 2480.0 / 1201;
            const int middle = (printed.height - int(800 * k)) / 2 + int(400 * k);
            EXPECT_NEAR(printed.At(int(300 * k), middle), 60, 2);
            EXPECT_NEAR(printed.At(int(901 * k), middle), 190, 2);
        }
    }
    void ComposeFourLevels() {
        FilmBox("STANDARD\\2,2");
        size_t position = 0;
        for (uint8_t level : {40, 110, 170, 230}) SetImage({512, 512}, Bytes(512 * 512, level), position++);
    }
    // The N-ACTION of the last film box, and the job printed behind it; its status.
    uint16_t Action() {
        const uint16_t status = Serve(Request(0x0130, 9, kFilmBox, Box().uid, false));
        EXPECT_EQ(pvx::WaitForPrintJobs(30000), 0u);
        return status;
    }
    // A request that finds a page given back: the printer's N-GET.
    void AskThePrinter() { Serve(Request(0x0110, 10, kPrinter, "1.2.840.10008.5.1.1.17", false)); }
    int Printed() {
        int n = 0;
        vx::EventMessage m;
        while (events_.TryTake(m)) n += m.code == FilmPrinted;
        return n;
    }
    std::vector<std::filesystem::path> Prints() const { return FilesIn(dir_.path() / "prints"); }

    vx::EventQueue events_;
    TempDir dir_;
};

// Films the printer did not take, kept in the spool beside the prints.
class FilmSpool : public FilmPrinting {
protected:
    void SetUp() override {
        FilmPrinting::SetUp();
        SetSpoolDirectory(Spool().c_str());
    }
    void TearDown() override {
        StopSpoolRetry();
        SetSpoolDirectory("");
        FilmPrinting::TearDown();
    }
    std::filesystem::path Spool() const { return dir_.path() / "spool"; }
    std::vector<vx::EventMessage> Events() {
        std::vector<vx::EventMessage> all;
        vx::EventMessage m;
        while (events_.TryTake(m)) all.push_back(m);
        return all;
    }
    static bool Has(const std::vector<vx::EventMessage>& events, uint16_t code, uint32_t value) {
        return std::any_of(events.begin(), events.end(), [&](auto& e) { return e.code == code && e.value == value; });
    }
};

}  // namespace test
