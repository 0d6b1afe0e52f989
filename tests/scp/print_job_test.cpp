// The Print Job SOP Class and the events of the service: a film's job is
// referenced by its N-ACTION, told to the SCU as it goes and answered by
// N-GET; the printer's changes are told to the associations on it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>

#include <sqlite3.h>

#include "pdf_check.h"
#include "print_session.h"

namespace {

using namespace test;
using namespace std::chrono_literals;

constexpr uint8_t kPrintJobContext = 5;

class PrintJobs : public PrintSession {
protected:
    void AssociateWithJobs(ServedConnection& c, const std::string& calling = "MODALITY") {
        ASSERT_TRUE(SendBytes(c.peer(), AssociateRq("PRINTSCP", calling,
                                                    RequestItems({{1, kGrayscalePrint}, {kPrintJobContext, kPrintJob}}))));
        ASSERT_EQ(ReadPdu(c.peer())[0], 0x02);
    }
    // A film session of high priority labelled in Latin-1 ("CT TÊTE"), a
    // 1x1 film box with its image; the film box's UID.
    std::string ComposeFilm(ServedConnection& c) {
        const Bytes session = Cat({El(T(0x0008, 0x0005), Str("ISO_IR 100")), El(T(0x2000, 0x0020), Str("HIGH")),
                                   El(T(0x2000, 0x0050), Str("CT T\xCATE "))});
        EXPECT_EQ(Status(Ask(c, Request(0x0140, 1, kFilmSession, "", true), DataSetPdus(session))), 0);
        ReadDataSet(c);
        const CreatedFilmBox box = CreateFilmBox(c, "STANDARD\\1,1");
        EXPECT_EQ(box.imageBoxes.size(), 1u);
        if (box.imageBoxes.empty()) return {};
        const Bytes image = ImageBoxDataSet({64, 64}, Bytes(64 * 64, 90));
        EXPECT_EQ(Status(Ask(c, Request(0x0120, 4, kGrayImageBox, box.imageBoxes[0], true), DataSetPdus(image))), 0);
        return box.uid;
    }
    // An N-EVENT-REPORT-RQ of ours: its command and data set elements.
    struct Event {
        uint8_t contextId = 0;
        std::map<uint32_t, Bytes> command, data;
        uint16_t Type() const { return U16Of(command, T(0, 0x1002)); }
        uint16_t MessageId() const { return U16Of(command, T(0, 0x0110)); }
        std::string Text(uint32_t tag) const { return data.count(tag) ? UidText(data.at(tag)) : "(none)"; }
    };
    static uint16_t U16Of(const std::map<uint32_t, Bytes>& e, uint32_t tag) {
        return e.count(tag) && e.at(tag).size() >= 2 ? uint16_t(e.at(tag)[0] | e.at(tag)[1] << 8) : 0xFFFF;
    }
    Event ReadEvent(ServedConnection& c, int waitMs = 5000) {
        Event event;
        const Bytes pdu = ReadPdu(c.peer(), waitMs);
        if (pdu.size() < 12 || pdu[0] != 4) return event;
        event.contextId = pdu[10];
        event.command = Elements(Fragment(pdu));
        if (U16Of(event.command, T(0, 0x0800)) != 0x0101) event.data = Elements(Fragment(ReadDataSet(c)));
        return event;
    }
    void Answer(ServedConnection& c, const Event& event, uint16_t status = 0) {
        const Bytes command = CommandSet({{T(0, 0x0002), event.command.at(T(0, 0x0002))},
                                          {T(0, 0x0100), U16(0x8100)},
                                          {T(0, 0x0120), U16(event.MessageId())},
                                          {T(0, 0x0800), U16(0x0101)},
                                          {T(0, 0x0900), U16(status)},
                                          {T(0, 0x1000), event.command.at(T(0, 0x1000))}});
        ASSERT_TRUE(SendBytes(c.peer(), PData(event.contextId, 0x03, command)));
    }
    // Whether the CUPS queue is missing (a failure where CI requires CUPS).
    static bool NoQueue(const std::string& queue) {
        if (std::system(("lpstat -p " + queue + " >/dev/null 2>&1").c_str()) == 0) return false;
        if (std::getenv("VELMORA_REQUIRE_CUPS")) ADD_FAILURE() << "no CUPS queue " << queue;
        return true;
    }
    // Events, each answered and told as "job TYPE INFO" or "printer TYPE
    // INFO", until one that begins with `wanted` comes (true) or none does.
    bool EventsUntil(ServedConnection& c, const std::string& wanted, std::vector<std::string>& told, int waitMs = 10000) {
        for (int i = 0; i < 20; ++i) {
            const Event e = ReadEvent(c, waitMs);
            if (e.Type() == 0xFFFF) return false;
            Answer(c, e);
            const bool job = UidText(e.command.at(T(0, 0x0002))) == kPrintJob;
            told.push_back((job ? "job " : "printer ") + std::to_string(e.Type()) + " " +
                           e.Text(job ? T(0x2100, 0x0030) : T(0x2110, 0x0020)));
            if (told.back().rfind(wanted, 0) == 0) return true;
        }
        return false;
    }
    // N-GET of a print job, with an attribute list (empty: all).
    std::map<uint32_t, Bytes> GetJob(ServedConnection& c, const std::string& uid, std::vector<uint32_t> attributes,
                                     uint16_t& status) {
        std::vector<std::pair<uint32_t, Bytes>> e = {{T(0, 0x0003), UidValue(kPrintJob)},
                                                     {T(0, 0x0100), U16(0x0110)},
                                                     {T(0, 0x0110), U16(20)},
                                                     {T(0, 0x0800), U16(0x0101)},
                                                     {T(0, 0x1001), UidValue(uid)}};
        Bytes list;
        for (uint32_t tag : attributes) list = Cat({list, U16(uint16_t(tag >> 16)), U16(uint16_t(tag))});
        if (!attributes.empty()) e.push_back({T(0, 0x1005), list});
        const auto response = Ask(c, PData(kPrintJobContext, 0x03, CommandSet(e)));
        status = Status(response);
        if (U16Of(response, T(0, 0x0800)) == 0x0101) return {};
        return Elements(Fragment(ReadDataSet(c)));
    }
};

// A film printed on the built-in printer: the N-ACTION names its print job,
// the SCU hears it pending and then done with the film's label and printer,
// and N-GET answers the job as the film went, to this SCU through this AE
// title only, until the SCU confirms its DONE: then the job is deleted.
TEST_F(PrintJobs, AFilmsJobIsReferencedToldAndAnswered) {
    ServedConnection c;
    AssociateWithJobs(c);
    const std::string box = ComposeFilm(c);
    const auto action = Ask(c, Request(0x0130, 5, kFilmBox, box, false));
    ASSERT_EQ(Status(action), 0);
    ASSERT_NE(U16Of(action, T(0, 0x0800)), 0x0101) << "the response carries the job";
    const Bytes references = Fragment(ReadDataSet(c));
    const auto jobs = ReferencedInstances(references, T(0x2120, 0x0070));
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_NE(std::string(references.begin(), references.end()).find(kPrintJob), std::string::npos);

    // Events in the order the film went, until it is done; each answered but the last.
    std::vector<uint16_t> types;
    Event done;
    for (int i = 0; i < 4 && (types.empty() || types.back() < 3); ++i) {
        const Event event = ReadEvent(c);
        ASSERT_EQ(U16Of(event.command, T(0, 0x0100)), 0x0100) << "an N-EVENT-REPORT-RQ";
        EXPECT_EQ(event.contextId, kPrintJobContext);
        EXPECT_EQ(UidText(event.command.at(T(0, 0x0002))), kPrintJob);
        EXPECT_EQ(UidText(event.command.at(T(0, 0x1000))), jobs[0]);
        EXPECT_EQ(event.Text(T(0x2000, 0x0050)), "CT T\xCATE");
        EXPECT_EQ(event.Text(T(0x0008, 0x0005)), "ISO_IR 100") << "the character set of the label it carries";
        EXPECT_EQ(event.Text(T(0x2110, 0x0030)), "Palisandervox");
        types.push_back(event.Type());
        EXPECT_EQ(event.Text(T(0x2100, 0x0030)), types.size() == 1 ? "QUEUED" : "NORMAL");
        if (event.Type() == 3) {
            done = event;
        } else {
            Answer(c, event);
        }
    }
    ASSERT_FALSE(types.empty());
    EXPECT_EQ(types.front(), 1) << "pending first";
    EXPECT_EQ(types.back(), 3) << "done last";
    EXPECT_EQ(FilesIn(prints_.path() / "prints").size(), 1u) << "and the film is there";

    uint16_t status = 0;
    auto job = GetJob(c, jobs[0], {}, status);
    EXPECT_EQ(status, 0);
    char today[16];
    const std::time_t now = std::time(nullptr);
    std::strftime(today, sizeof today, "%Y%m%d", std::localtime(&now));
    const struct { uint32_t tag; std::string value; } expected[] = {
        {T(0x2000, 0x0020), "HIGH"},    {T(0x2100, 0x0020), "DONE"},     {T(0x2100, 0x0030), "NORMAL"},
        {T(0x2100, 0x0040), today},     {T(0x2100, 0x0070), "MODALITY"}, {T(0x2110, 0x0030), "Palisandervox"},
    };
    for (const auto& e : expected) EXPECT_EQ(job.count(e.tag) ? UidText(job.at(e.tag)) : "(none)", e.value) << std::hex << e.tag;
    EXPECT_EQ(job.count(T(0x2100, 0x0050)), 1u) << "creation time";

    // Only what the list asks for; a tag it does not know is a warning.
    job = GetJob(c, jobs[0], {T(0x2100, 0x0020)}, status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(job.size(), 1u);
    job = GetJob(c, jobs[0], {T(0x2100, 0x0020), T(0x0010, 0x0010)}, status);
    EXPECT_EQ(status, 0x0107);
    EXPECT_EQ(job.size(), 1u);
    GetJob(c, jobs[0] + "9", {}, status);
    EXPECT_EQ(status, 0x0112) << "no such job";

    // Another called AE title, or another SCU, does not see this one's jobs; this one does, on another association too.
    AddPrinters({"OTHERSCP"});
    const struct { const char* called; const char* calling; uint16_t status; } others[] = {
        {"OTHERSCP", "MODALITY", 0x0112}, {"PRINTSCP", "WORKSTATION", 0x0112}, {"PRINTSCP", "MODALITY", 0}};
    for (const auto& other : others) {
        ServedConnection later;
        ASSERT_TRUE(SendBytes(later.peer(), AssociateRq(other.called, other.calling, RequestItems({{kPrintJobContext, kPrintJob}}))));
        ASSERT_EQ(ReadPdu(later.peer())[0], 0x02);
        GetJob(later, jobs[0], {T(0x2100, 0x0020)}, status);
        EXPECT_EQ(status, other.status) << other.called << " called by " << other.calling;
    }
    // Its DONE confirmed, the job is no more (PS3.4 H.4.5.1.1).
    Answer(c, done);
    GetJob(c, jobs[0], {}, status);
    EXPECT_EQ(status, 0x0112) << "deleted once its DONE was confirmed";
    c.Finish();
}

// Without the Print Job SOP Class the N-ACTION names no job and no event comes.
TEST_F(PrintJobs, WithoutPrintJobNothingIsToldOfTheFilm) {
    ServedConnection c;
    Associate(c);
    const std::string box = ComposeFilm(c);
    const auto action = Ask(c, Request(0x0130, 5, kFilmBox, box, false));
    EXPECT_EQ(Status(action), 0);
    EXPECT_EQ(U16Of(action, T(0, 0x0800)), 0x0101) << "no data set";
    // The next message is the answer to the next request, not an event.
    const auto echo = Ask(c, EchoRq(6, UidValue(kVerification), 3));
    EXPECT_EQ(U16Of(echo, T(0, 0x0100)), 0x8030);
}

// An SCU that refuses an event, or never answers one, costs a line each.
TEST_F(PrintJobs, EventsRefusedOrUnansweredAreLines) {
    ServedConnection c;
    AssociateWithJobs(c);
    const std::string box = ComposeFilm(c);
    ASSERT_EQ(Status(Ask(c, Request(0x0130, 5, kFilmBox, box, false))), 0);
    ReadDataSet(c);
    const Event first = ReadEvent(c);
    ASSERT_EQ(first.Type(), 1);
    Answer(c, first, 0x0110);
    Event last = first;
    while (last.Type() != 3 && last.Type() != 0xFFFF) last = ReadEvent(c);  // left unanswered
    ASSERT_EQ(last.Type(), 3);
    ASSERT_TRUE(SendBytes(c.peer(), ReleaseRq()));
    EXPECT_EQ(ReadPdu(c.peer()), ReleaseRp()) << "the association ends as usual";
    c.Finish();
    const auto codes = EventCodes();
    const auto at = [&](uint16_t code) { return std::find(codes.begin(), codes.end(), code) - codes.begin(); };
    ASSERT_LT(size_t(at(EventReportRefused)), codes.size());
    EXPECT_EQ(EventValues()[size_t(at(EventReportRefused))], 0x0110u);
    ASSERT_LT(size_t(at(EventReportsUnanswered)), codes.size());
    EXPECT_GE(EventValues()[size_t(at(EventReportsUnanswered))], 1u);
    EXPECT_LT(at(EventReportsUnanswered), at(ConnectionClosed)) << "before the association's end";
}

// The built-in printer made unusable while an association is open (its
// folder's place taken by a file): the association hears FAILURE, then
// NORMAL once the folder can be written again.
TEST_F(PrintJobs, APrinterThatFailsAndComesBackIsTold) {
    ServedConnection c;
    Associate(c);
    // Its printer as the association knows it once served: normal.
    Ask(c, Request(0x0110, 2, kPrinter, "1.2.840.10008.5.1.1.17", false));
    EXPECT_EQ(UidText(Elements(Fragment(ReadDataSet(c)))[T(0x2110, 0x0010)]), "NORMAL");
    const std::filesystem::path prints = prints_.path() / "prints";
    std::filesystem::remove_all(prints);
    std::ofstream(prints) << "in the way";
    Event event = ReadEvent(c, 10000);
    ASSERT_EQ(U16Of(event.command, T(0, 0x0100)), 0x0100) << "an N-EVENT-REPORT-RQ";
    EXPECT_EQ(event.contextId, 1) << "on the print management context";
    EXPECT_EQ(UidText(event.command.at(T(0, 0x0002))), kPrinter);
    EXPECT_EQ(UidText(event.command.at(T(0, 0x1000))), "1.2.840.10008.5.1.1.17");
    EXPECT_EQ(event.Type(), 3) << "FAILURE";
    EXPECT_EQ(event.Text(T(0x2110, 0x0020)), "PRINTER DOWN");
    Answer(c, event);

    std::filesystem::remove(prints);
    event = ReadEvent(c, 10000);
    EXPECT_EQ(event.Type(), 1) << "NORMAL";
    EXPECT_TRUE(event.data.empty()) << "no event information with NORMAL";
    Answer(c, event);
}

// A film in a CUPS queue that is stopped waits there, and says so: PENDING,
// PRINTER DOWN, with the printer FAILURE; once the queue is started again
// it prints (DONE) and the printer is NORMAL. A film canceled in CUPS is
// FAILURE, JOB CANCELED.
TEST_F(PrintJobs, AStoppedQueueHoldsTheFilmAndACanceledJobIsSaidSo) {
    const char* queue = "velmora-events";
    if (NoQueue(queue)) GTEST_SKIP() << "no CUPS queue " << queue << " (tests/integration/cups_setup.sh)";
    struct Queue {
        std::string name;
        void Stop() const { ASSERT_EQ(std::system(("cupsdisable " + name).c_str()), 0); }
        void Start() const { ASSERT_EQ(std::system(("cupsenable " + name).c_str()), 0); }
        ~Queue() { std::system(("cupsenable " + name + "; cancel -a " + name + " 2>/dev/null").c_str()); }
    } held{queue};
    ResetTable();
    AddPrinterX("PRINTSCP", queue);
    held.Stop();
    const uint64_t printed = FilmsEnded(1), failed = FilmsEnded(0);
    ServedConnection c;
    AssociateWithJobs(c);
    const std::string box = ComposeFilm(c);
    ASSERT_EQ(Status(Ask(c, Request(0x0130, 5, kFilmBox, box, false))), 0);
    ReadDataSet(c);
    std::vector<std::string> told;
    const auto until = [&](const std::string& wanted) { return EventsUntil(c, wanted, told); };
    ASSERT_TRUE(until("job 1 PRINTER DOWN")) << ::testing::PrintToString(told);
    held.Start();
    ASSERT_TRUE(until("job 3")) << "DONE once the queue prints: " << ::testing::PrintToString(told);
    ASSERT_TRUE(until("printer 1")) << "the printer NORMAL again: " << ::testing::PrintToString(told);

    // Canceled while it waits (the printer's event heard first, so that it
    // does not come among the answers).
    held.Stop();
    ASSERT_TRUE(until("printer 3 PRINTER DOWN")) << ::testing::PrintToString(told);
    const std::string second = ComposeFilm(c);
    ASSERT_EQ(Status(Ask(c, Request(0x0130, 7, kFilmBox, second, false))), 0);
    ReadDataSet(c);
    ASSERT_TRUE(until("job 1 PRINTER DOWN")) << ::testing::PrintToString(told);
    ASSERT_EQ(std::system(("cancel -a " + std::string(queue)).c_str()), 0);
    EXPECT_TRUE(until("job 4 JOB CANCELED")) << ::testing::PrintToString(told);
    EXPECT_EQ(FilmsEnded(1), printed + 1) << "the counters of /metrics: one printed";
    EXPECT_EQ(FilmsEnded(0), failed + 1) << "and one failed";
    ASSERT_TRUE(SendBytes(c.peer(), ReleaseRq()));
}

// A printer switched off or out of reach: CUPS takes the film and its
// backend keeps trying. Once the backend has said so, the printer is not up
// (WARNING, PRINTER OFFLINE, told to the association) and the film waits
// (PENDING, PRINTER OFFLINE) rather than PRINTING with the printer NORMAL.
TEST_F(PrintJobs, APrinterOutOfReachIsNotUpAndItsFilmWaits) {
    const char* queue = "velmora-unreachable";
    if (NoQueue(queue)) GTEST_SKIP() << "no CUPS queue " << queue << " (tests/integration/cups_setup.sh)";
    struct Canceled {
        ~Canceled() { std::system("cancel -a velmora-unreachable 2>/dev/null"); }
    } canceled;
    ResetTable();
    AddPrinterX("PRINTSCP", queue);
    ServedConnection c;
    AssociateWithJobs(c);
    const std::string box = ComposeFilm(c);
    ASSERT_EQ(Status(Ask(c, Request(0x0130, 5, kFilmBox, box, false))), 0);
    ReadDataSet(c);
    std::vector<std::string> told;
    EXPECT_TRUE(EventsUntil(c, "job 1 PRINTER OFFLINE", told, 30000)) << ::testing::PrintToString(told);
    char status[32] = {}, info[64] = {};
    EXPECT_EQ(DescribePrinterCondition(queue, status, sizeof status, info, sizeof info), 0) << "not up";
    EXPECT_STREQ(status, "WARNING");
    EXPECT_STREQ(info, "PRINTER OFFLINE");
    EXPECT_NE(std::find(told.begin(), told.end(), "printer 2 PRINTER OFFLINE"), told.end()) << ::testing::PrintToString(told);
}

// The history keeps each film's record as it goes; a damaged history is set
// aside with a line and a new one begun, and films go on being recorded.
TEST_F(PrintJobs, TheHistoryKeepsEachFilmAndADamagedOneIsSetAside) {
    const std::filesystem::path file = prints_.path() / "jobs.db";
    std::ofstream(file) << "not a database, but something the disk left";
    SetJobHistoryFolder(prints_.path().c_str());
    for (int film = 0; film < 2; ++film) {
        ServedConnection c;
        AssociateWithJobs(c);
        const std::string box = ComposeFilm(c);
        ASSERT_EQ(Status(Ask(c, Request(0x0130, 5, kFilmBox, box, false))), 0);
    }
    const auto codes = EventCodes();  // once the films have printed
    const auto aside = std::find(codes.begin(), codes.end(), JobHistorySetAside);
    ASSERT_NE(aside, codes.end()) << "a line for the damaged history";
    EXPECT_EQ(EventValues()[size_t(aside - codes.begin())], 1u) << "and a new one begun";
    int damaged = 0;
    for (const auto& entry : std::filesystem::directory_iterator(prints_.path()))
        damaged += entry.path().filename().string().rfind("jobs.db.damaged-", 0) == 0;
    EXPECT_EQ(damaged, 1) << "the damaged file kept aside";

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* rows = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT id, status, calling_ae, called_ae, printer, copies, label, info FROM jobs ORDER BY id",
                                 -1, &rows, nullptr),
              SQLITE_OK);
    int count = 0;
    while (sqlite3_step(rows) == SQLITE_ROW) {
        ++count;
        const auto text = [&](int i) { return std::string(reinterpret_cast<const char*>(sqlite3_column_text(rows, i))); };
        EXPECT_EQ(sqlite3_column_int(rows, 0), count);
        EXPECT_EQ(text(1), "printed");
        EXPECT_EQ(text(2), "MODALITY");
        EXPECT_EQ(text(3), "PRINTSCP");
        EXPECT_EQ(text(4), "Palisandervox");
        EXPECT_EQ(sqlite3_column_int(rows, 5), 1);
        EXPECT_EQ(text(6), "CT T\xC3\x8ATE") << "the label in UTF-8";
        EXPECT_EQ(text(7), "NORMAL");
    }
    sqlite3_finalize(rows);
    sqlite3_close(db);
    EXPECT_EQ(count, 2);

    // A record older than a year is forgotten when the history is opened by
    // a service that has read its retention (the defaults here).
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "UPDATE jobs SET time = '2020-01-01 00:00:00' WHERE id = 1", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    SetKeptFilms(0, 0);
    SetJobHistoryFolder(prints_.path().c_str());
    ASSERT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT group_concat(id) FROM jobs", -1, &rows, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(rows), SQLITE_ROW);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(sqlite3_column_text(rows, 0))), "2");
    sqlite3_finalize(rows);
    sqlite3_close(db);
    SetJobHistoryFolder(nullptr);
}

}  // namespace
