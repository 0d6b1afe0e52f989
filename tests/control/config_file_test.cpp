/*
 * Checks how the printer table moves between its live copy in memory and its 614-byte file, and
 * how the text file of film options is read and changed by commands. The fixture gives each test
 * its own directory and a zeroed table; a test then typically writes raw bytes, calls the loader
 * or a saving function, and compares the live bytes with the file. These comparisons fix the byte
 * layout of PrinterTable, so moving a field breaks them even if its name stays. The live table is
 * shared by the whole process, so the directory must be set and the file written before a load.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>

#include <sys/wait.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "config_command.h"
#include "config_file.h"
#include "film_options.h"
#include "palisandervox.h"
#include "temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

// `a` comes in by value, so the caller's vector keeps its bytes: 614 bytes and one newline give a
// new vector of 615.
Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class ConfigFile : public ::testing::Test {
protected:
    // The table lives outside the fixture and would still hold what the previous test loaded, so
    // it is zeroed here as well as in TearDown.
    void SetUp() override {
        velmora::SetConfigDirectory(dir_.path().string());
        Reset();
    }
    void TearDown() override {
        velmora::SetConfigDirectory("");
        Reset();
    }
    // The guard is held until the memset is done, so code that takes the same guard cannot meet a
    // half-cleared table.
    static void Reset() {
        PrinterTableWriteGuard guard;
        std::memset(GetPrinterInfoList(), 0, sizeof(PrinterTable));
    }
    std::string Path() const { return velmora::GetConfigFilePath(); }
    // A file that cannot be opened gives an empty vector, just like an empty file; a test that
    // cares about the difference must ask the filesystem.
    Bytes FileBytes() const {
        std::ifstream in(Path(), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // Opening truncates the old content, and the temporary stream closes at the end of the
    // statement, so the bytes are in the file before the next call reads it.
    void WriteFile(const Bytes& b) const {
        std::ofstream(Path(), std::ios::binary).write(reinterpret_cast<const char*>(b.data()), long(b.size()));
    }
    // A copy rather than a view, so a test can keep it and compare it after the table has changed.
    static Bytes Live() {
        const auto* p = reinterpret_cast<const uint8_t*>(GetPrinterInfoList());
        return Bytes(p, p + sizeof(PrinterTable));
    }
    // The layout in bytes: the count at 0, the port text at 4, then from 24 five entries of 118
    // bytes, each with its printer name at the start and its AE title 100 bytes in. 24 + 5 * 118 =
    // 614.
    static Bytes DefaultImage() {
        Bytes b(614, 0);
        b[0] = 1;
        std::memcpy(&b[4], "104", 3);
        std::memcpy(&b[24], "Palisandervox", 13);
        std::memcpy(&b[124], "Palisandervox", 13);
        return b;
    }
    // Four entries (AE0..AE3 on P0..P3), port 2000, loaded into the live table and the file.
    void LoadFourEntries() {
        Bytes b(614, 0);
        b[0] = 4;
        std::memcpy(&b[4], "2000", 4);
        // For i = 3 the entry starts at 24 + 354 = 378 and its title at 478, giving P3 and AE3;
        // the zero bytes that follow end the texts.
        for (int i = 0; i < 4; ++i) {
            b[24 + 118 * i] = 'P';
            b[25 + 118 * i] = char('0' + i);
            b[124 + 118 * i] = 'A';
            b[125 + 118 * i] = 'E';
            b[126 + 118 * i] = char('0' + i);
        }
        WriteFile(b);
        velmora::LoadConfigFile();
        // A failed ASSERT leaves this helper but not the test that called it, and it compiles here
        // because the helper returns void.
        ASSERT_EQ(Live(), b);
    }

    TempDir dir_;
};

TEST_F(ConfigFile, PathIsTheFileInTheConfigDirectory) {
    EXPECT_EQ(Path(), (dir_.path() / "PrintScpConfig.ini").string());
}

// The files beside the configuration that keep the bytes of replaced ones.
std::vector<std::filesystem::path> KeptFiles(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> kept;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().extension() == ".bak") kept.push_back(e.path());
    return kept;
}

TEST_F(ConfigFile, MissingEmptyShortOrLongFilesGetTheDefaultImage) {
    // 613 and 615 lie on either side of the accepted size, so a loader that checked for "at least"
    // or "at most" 614 would fail one of them.
    const struct { const char* why; bool exists; size_t size; } cases[] = {
        {"missing", false, 0}, {"empty", true, 0}, {"613 bytes", true, 613}, {"700 bytes", true, 700},
        {"615 bytes: a newline added by an editor", true, 615},
    };
    for (auto c : cases) {
        std::filesystem::remove(Path());
        // The list is complete before the first removal, so nothing is deleted under a running
        // directory iterator. Without this step the copy kept by the previous case would upset the
        // count of 1 below.
        for (const auto& kept : KeptFiles(dir_.path())) std::filesystem::remove(kept);
        const Bytes old(c.size, 0x41);
        if (c.exists) WriteFile(old);
        // Otherwise the default image left by the previous case could satisfy the check of Live().
        Reset();
        const velmora::ConfigLoadReport report = velmora::LoadConfigFile();
        EXPECT_TRUE(report.loaded) << c.why;
        EXPECT_EQ(FileBytes(), DefaultImage()) << c.why;
        EXPECT_EQ(Live(), DefaultImage()) << c.why;
        const auto kept = KeptFiles(dir_.path());
        // Missing and empty files have no bytes worth keeping, so they get the default image
        // without a .bak file or a notice.
        if (c.size == 0) {
            EXPECT_TRUE(kept.empty()) << c.why;
            EXPECT_TRUE(report.notices.empty()) << c.why;
            continue;
        }
        ASSERT_EQ(kept.size(), 1u) << c.why << ": the old bytes are kept beside the file";
        std::ifstream in(kept[0], std::ios::binary);
        EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(in), {}), old) << c.why;
        ASSERT_EQ(report.notices.size(), 1u) << c.why;
        EXPECT_NE(report.notices[0].find(kept[0].string()), std::string::npos) << report.notices[0];
    }
    EXPECT_EQ(GetPrinterInfoList()->entryCount, 1);
    EXPECT_STREQ(GetPrinterInfoList()->portText, "104");
}

TEST_F(ConfigFile, ExactSizeFileIsTakenUnchangedAndNotRewritten) {
    Bytes b(614, 0);
    b[0] = 2;
    std::memcpy(&b[4], "11112", 5);
    std::memcpy(&b[24], "Office", 6);
    std::memcpy(&b[124], "SCP1", 4);
    std::memcpy(&b[24 + 118], "Laser", 5);
    std::memcpy(&b[124 + 118], "SCP2", 4);
    WriteFile(b);
    // Comparing bytes cannot tell an untouched file from one rewritten with the same content; the
    // time stamp can.
    const auto stamp = std::filesystem::last_write_time(Path());
    velmora::LoadConfigFile();
    EXPECT_EQ(Live(), b);
    EXPECT_EQ(FileBytes(), b);
    EXPECT_EQ(std::filesystem::last_write_time(Path()), stamp);
}

TEST_F(ConfigFile, BadCountAndUnterminatedTextsAreMadeSafeInMemoryOnly) {
    // No text field holds a zero byte now, so a terminator found after the load was put there by
    // the loader.
    Bytes b(614, 'x');
    b[0] = 9;
    b[1] = b[2] = b[3] = 0;
    WriteFile(b);
    velmora::LoadConfigFile();
    const PrinterTable& t = *GetPrinterInfoList();
    // 9 is cut to the five slots the table has; a loop trusting a larger count would run past the
    // entries.
    EXPECT_EQ(t.entryCount, 5);
    EXPECT_EQ(strnlen(t.portText, 20), 19u);
    for (const PrinterEntry& e : t.entries) {
        EXPECT_EQ(strnlen(e.printerName, 100), 99u);
        EXPECT_EQ(strnlen(e.aeTitle, 16), 15u);
    }
    EXPECT_EQ(FileBytes(), b) << "the file keeps what it holds";

    // In little-endian order F6 FF FF FF is negative, and must end up as 0 rather than at the
    // upper limit.
    b[0] = 0xF6;  // -10
    b[1] = b[2] = b[3] = 0xFF;
    WriteFile(b);
    velmora::LoadConfigFile();
    EXPECT_EQ(GetPrinterInfoList()->entryCount, 0);
}

TEST_F(ConfigFile, MissingFolderIsCreated) {
    // Two levels are missing, so creating just the last folder would not be enough.
    velmora::SetConfigDirectory((dir_.path() / "missing" / "deeper").string());
    EXPECT_TRUE(velmora::LoadConfigFile().loaded);
    EXPECT_EQ(Live(), DefaultImage());
    EXPECT_EQ(FileBytes(), DefaultImage());
}

TEST_F(ConfigFile, FolderThatCannotBeMadeLeavesTheTableEmptyAndSaysSo) {
    // /dev/null is a device, not a directory, so nothing can be created below it, even by root.
    velmora::SetConfigDirectory("/dev/null/velmora");
    const velmora::ConfigLoadReport report = velmora::LoadConfigFile();
    EXPECT_FALSE(report.loaded);
    ASSERT_EQ(report.notices.size(), 1u);
    EXPECT_NE(report.notices[0].find("/dev/null/velmora"), std::string::npos);
    EXPECT_EQ(Live(), Bytes(614, 0));
    EXPECT_FALSE(velmora::SaveConfigFile());
    EXPECT_FALSE(velmora::DeletePrinterEntry(1));
}

// Runs `load` in a child process as a user who may read but not write the
// file (as a service user would), and gives its exit status.
int AsReader(const std::filesystem::path& dir, const std::function<int()>& load) {
    // The other user has to pass through the directory to reach the file; 0755 allows that without
    // letting him create files in it.
    std::filesystem::permissions(dir, std::filesystem::perms(0755));
    const pid_t child = ::fork();
    if (child == 0) {
        // The group goes first, because a process that has given up root may no longer change it.
        // _exit skips exit handlers and the stdio buffers copied from the parent, so no output
        // appears twice.
        if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(99);
        ::_exit(load());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // 98 stands for a child ended by a signal and 99 for one that could not change user, so `load`
    // should return other values.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 98;
}

TEST_F(ConfigFile, ReadableButNotWritableFileIsReadAllTheSame) {
    Bytes site = DefaultImage();
    std::memcpy(&site[4], "11112", 6);
    const struct { const char* why; Bytes content; Bytes expected; } cases[] = {
        {"614 bytes: the site's table", site, site},
        {"615 bytes: the defaults for this run, the file untouched", Cat(site, {'\n'}), DefaultImage()},
    };
    for (const auto& c : cases) {
        WriteFile(c.content);
        std::filesystem::permissions(Path(), std::filesystem::perms(0444));
        // The load changes the child's copy of the table, which the parent cannot see. The
        // comparison is therefore made in the child and comes back as a code: 1 for a failed load
        // or no notice, 2 for the wrong table.
        const int status = AsReader(dir_.path(), [&] {
            const velmora::ConfigLoadReport report = velmora::LoadConfigFile();
            if (!report.loaded || report.notices.empty()) return 1;
            return Live() == c.expected ? 0 : 2;
        });
        EXPECT_EQ(status, 0) << c.why;
        EXPECT_EQ(FileBytes(), c.content) << c.why;
        // Without write permission an ordinary user could not open the file for the next case.
        std::filesystem::permissions(Path(), std::filesystem::perms(0644));
    }
}

TEST_F(ConfigFile, DeleteClosesTheGapAndKeepsThePort) {
    LoadFourEntries();
    // Indexes count from zero and 0 itself is refused: deleting 2 from AE0..AE3 takes out AE2, and
    // AE3 moves into its slot.
    EXPECT_FALSE(velmora::DeletePrinterEntry(0));
    EXPECT_EQ(GetPrinterInfoList()->entryCount, 4);

    ASSERT_TRUE(velmora::DeletePrinterEntry(2));
    const PrinterTable& t = *GetPrinterInfoList();
    EXPECT_EQ(t.entryCount, 3);
    EXPECT_STREQ(t.entries[0].aeTitle, "AE0");
    EXPECT_STREQ(t.entries[1].aeTitle, "AE1");
    EXPECT_STREQ(t.entries[2].aeTitle, "AE3");
    EXPECT_STREQ(t.entries[2].printerName, "P3");
    const Bytes live = Live();
    // Slot 3 starts at 24 + 354 = 378, and the 236 bytes from there to 614 are the two freed
    // slots.
    EXPECT_EQ(Bytes(live.begin() + 24 + 3 * 118, live.end()), Bytes(2 * 118, 0)) << "slots 3 and 4 zero";
    EXPECT_STREQ(t.portText, "2000");
    EXPECT_EQ(FileBytes(), Live());

    const Bytes before = Live();
    // An index past the last entry counts as success but changes nothing.
    ASSERT_TRUE(velmora::DeletePrinterEntry(7));
    EXPECT_EQ(Live(), before);
    EXPECT_EQ(FileBytes(), before);
}

TEST_F(ConfigFile, SavePortWritesDecimalText) {
    LoadFourEntries();
    // The port is not checked against a range. The longest text, for INT32_MIN, takes 11
    // characters and a terminator, which fits the 20-byte field.
    const struct { int port; const char* text; } cases[] = {{8080, "8080"}, {-1, "-1"}, {70000, "70000"},
                                                            {INT32_MIN, "-2147483648"}};
    for (auto c : cases) {
        velmora::SavePort(c.port);
        const Bytes file = FileBytes();
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&file[4])), c.text);
        EXPECT_STREQ(GetPrinterInfoList()->portText, c.text);
        EXPECT_EQ(file, Live());
    }
    velmora::SavePort(8080);
    const Bytes file = FileBytes();
    EXPECT_EQ(Bytes(file.begin() + 4, file.begin() + 9), (Bytes{'8', '0', '8', '0', 0}));
}

TEST_F(ConfigFile, SaveWritesTheLiveTableAndNeverCreatesTheFile) {
    LoadFourEntries();
    ASSERT_EQ(AddPrinterX("NEW", "Printer"), 1);
    ASSERT_TRUE(velmora::SaveConfigFile());
    EXPECT_EQ(FileBytes(), Live());
    std::filesystem::remove(Path());
    // Unlike the loader, saving needs a file that is already there.
    EXPECT_FALSE(velmora::SaveConfigFile());
    EXPECT_FALSE(std::filesystem::exists(Path()));
    velmora::SavePort(9999);
    EXPECT_STREQ(GetPrinterInfoList()->portText, "2000") << "port kept when the file cannot be opened";
}

}  // namespace

namespace {

TEST_F(ConfigFile, FilmChoicesFileBadLinesSkippedAbsentMeansDefaults) {
    EXPECT_TRUE(velmora::ReadFilmOptions().options.asRequested.empty()) << "absent: printer defaults everywhere";
    // In the second case five of the six lines are faulty, each giving one notice, while US still
    // counts and maxCopies stays at 10. SIXTEEN_CHARS_AE has 16 characters, which leaves no room
    // for a terminator in a 16-byte title field.
    const struct { const char* why; const char* text; int maxCopies; std::map<std::string, bool> choices; size_t notices; } cases[] = {
        {"choices and a bound", "# site\nmax-copies 4\nfilm CT as-requested\nfilm MR printer-defaults\n", 4,
         {{"CT", true}, {"MR", false}}, 0},
        {"bad lines reported and skipped",
         "film CT sometimes\nmax-copies -2\nmax-copies\nfilm SIXTEEN_CHARS_AE as-requested\nfilm CT as-requested extra\n"
         "film US as-requested\n",
         10, {{"US", true}}, 5},
    };
    for (const auto& c : cases) {
        std::ofstream(velmora::FilmOptionsPath()) << c.text;
        const auto report = velmora::ReadFilmOptions();
        EXPECT_EQ(report.options.maxCopies, c.maxCopies) << c.why;
        EXPECT_EQ(report.options.asRequested, c.choices) << c.why;
        EXPECT_EQ(report.notices.size(), c.notices) << c.why;
    }
}

TEST_F(ConfigFile, ConfigFilmCommandWritesTheChoiceAndShowListsIt) {
    velmora::LoadConfigFile();
    EXPECT_EQ(velmora::RunConfigCommand({"film", "Palisandervox", "as-requested"}), 0);
    EXPECT_EQ(velmora::ReadFilmOptions().options.asRequested, (std::map<std::string, bool>{{"Palisandervox", true}}));
    EXPECT_EQ(velmora::RunConfigCommand({"film", "Palisandervox", "printer-defaults"}), 0);
    // Going back to printer defaults stores an explicit false; the title's entry is not removed.
    EXPECT_EQ(velmora::ReadFilmOptions().options.asRequested, (std::map<std::string, bool>{{"Palisandervox", false}}));
    const Bytes before = FileBytes();
    EXPECT_NE(velmora::RunConfigCommand({"film", "Palisandervox", "sometimes"}), 0);
    EXPECT_NE(velmora::RunConfigCommand({"film", "SIXTEEN_CHARS_AE", "as-requested"}), 0);
    EXPECT_EQ(FileBytes(), before) << "the 614-byte file is never touched";
    // Captured output does not reach the console, so the checks below print `shown` when they
    // fail.
    testing::internal::CaptureStdout();
    EXPECT_EQ(velmora::RunConfigCommand({"show"}), 0);
    const std::string shown = testing::internal::GetCapturedStdout();
    EXPECT_NE(shown.find("port 104"), std::string::npos) << shown;
    EXPECT_NE(shown.find("AE Palisandervox   -> printer \"Palisandervox\", films with printer defaults"), std::string::npos)
        << shown;
}

// The annotation formats of a title: written, shown, read back and handed
// to the service; a list not of the form ID=N refused, default forgets it.
TEST_F(ConfigFile, ConfigAnnotationsCommandKeepsATitlesFormats) {
    velmora::LoadConfigFile();
    EXPECT_EQ(velmora::RunConfigCommand({"annotations", "Palisandervox", "1=2", "LABELS=6"}), 0);
    EXPECT_EQ(velmora::ReadFilmOptions().options.annotationFormats,
              (std::map<std::string, std::string>{{"Palisandervox", "1=2 LABELS=6"}}));
    // The first list names its type so that the loop can deduce the element type for the plain
    // braces after it. The four cases fail on a lowercase ID, a number too large, a missing number
    // and a title not in the table.
    for (const std::vector<std::string>& bad : {std::vector<std::string>{"annotations", "Palisandervox", "lower=2"},
                                               {"annotations", "Palisandervox", "1=17"},
                                               {"annotations", "Palisandervox", "1="},
                                               {"annotations", "NOT_MAPPED", "1=2"}})
        EXPECT_NE(velmora::RunConfigCommand(bad), 0) << bad[2];
    EXPECT_EQ(velmora::ReadFilmOptions().options.annotationFormats.at("Palisandervox"), "1=2 LABELS=6") << "unchanged";
    // Appending keeps the good line for Palisandervox, so the single notice belongs to the CT
    // line.
    std::ofstream(velmora::FilmOptionsPath(), std::ios::app) << "annotations CT 1=x\n";
    EXPECT_EQ(velmora::ReadFilmOptions().notices.size(), 1u) << "a line that cannot be read is reported";
    EXPECT_EQ(velmora::RunConfigCommand({"annotations", "Palisandervox", "default"}), 0);
    EXPECT_TRUE(velmora::ReadFilmOptions().options.annotationFormats.empty());
}

}  // namespace
