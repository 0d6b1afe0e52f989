// The administration commands as an operator types them: `velmora config`
// and `velmora printers` run as programs on a scratch folder, and a running
// headless server reloaded with SIGHUP.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sqlite3.h>

#include "dicom_peer.h"
#include "dimse_builder.h"
#include "pdf_check.h"
#include "loopback.h"
#include "print_session_client.h"
#include "server_process.h"
#include "temp_dir.h"

namespace {

using namespace test;
namespace fs = std::filesystem;

// What one run of the program left behind. The -1 stands both for a run that could not be set up,
// because a pipe failed, and for a program ended by a signal, so a test that expects 0, 1 or 2
// fails on either.
struct Outcome {
    int exit = -1;
    std::string out, err;
};

// How the child is held back before it becomes the program. Tests fill this positionally, as in
// {true, -1} or {false, -1, 10}, so a new field belongs at the end and the order must stay. The
// defaults mean no restriction; for fileSizeLimit that has to be -1, since 0 is a real limit that
// lets no file grow at all.
struct Limits {
    bool asNobody = false;     // root drops to nobody, so that permissions count
    long fileSizeLimit = -1;   // RLIMIT_FSIZE in bytes: writes past it fail as on a full disk
    unsigned aliveSeconds = 0;  // ended by SIGALRM past it: a server that should have refused to start
};

// Reads until end of file or an error, and closes the descriptor, which the caller hands over for
// good. On a pipe the end of file comes only when the last write end is closed, so a copy of that
// end left open in this process would make the read wait for ever.
std::string ReadAll(int fd) {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(n));
    ::close(fd);
    return text;
}

// The program as nobody can reach it: the build tree may lie under a folder
// only its owner enters (root's home, say), so a copy of the program and its
// libraries goes to a folder of its own, removed at exit.
const fs::path& ProgramForNobody() {
    // The constructor builds the copy and the destructor removes it, so holding one as a function
    // static gives one copy per test process, made at the first call and gone when the process
    // exits normally.
    struct Copy {
        fs::path root;
        Copy() {
            char pattern[] = "/tmp/velmora-as-nobody-XXXXXX";
            root = ::mkdtemp(pattern);
            // The test finds the program through its own path: both lie in the same bin folder,
            // and the libraries in the lib folder beside it. The copy repeats that bin and lib
            // layout.
            const fs::path bin = fs::read_symlink("/proc/self/exe").parent_path();
            fs::create_directories(root / "bin");
            fs::create_directories(root / "lib");
            fs::copy_file(bin / "velmora", root / "bin" / "velmora");
            for (const char* library : {"libpalisandervox.so", "liblumbra.so"})
                fs::copy_file(bin / ".." / "lib" / library, root / "lib" / library);
            // mkdtemp makes its folder with mode 0700, which nobody could not enter. All three
            // folders are set to 0755: others may enter and read them, and only the owner may
            // write.
            for (const fs::path& p : {root, root / "bin", root / "lib"})
                fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                       fs::perms::others_read | fs::perms::others_exec);
        }
        ~Copy() {
            // The error_code overload keeps a failed removal from throwing out of a destructor,
            // which would end the test process.
            std::error_code ec;
            fs::remove_all(root, ec);
        }
    };
    static const Copy copy;
    // Initialised after the copy, on whose path it depends; both are set up once, and the returned
    // reference stays valid until exit.
    static const fs::path program = copy.root / "bin" / "velmora";
    return program;
}

// build/bin/velmora with these arguments; its exit code and both outputs.
Outcome Velmora(const std::vector<std::string>& arguments, Limits limits = {}) {
    // Dropping to nobody is possible for root only. Run by any other user, a test with asNobody
    // set runs the ordinary program under its own user, which file permissions already bind.
    const bool dropping = limits.asNobody && ::geteuid() == 0;
    // Settled before the fork, so that the copy is made by the parent, with its rights and once
    // for all later calls, not in a child that is about to change user.
    const fs::path program = dropping ? ProgramForNobody() : fs::read_symlink("/proc/self/exe").parent_path() / "velmora";
    int out[2], err[2];
    if (::pipe(out) != 0 || ::pipe(err) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        ::close(out[0]);
        ::close(err[0]);
        // Both the ignored signal and the resource limit outlast execv, so they bind the program
        // itself. With SIGXFSZ at its default action the program would be killed at the limit and
        // the test would not see how it handles a failed write.
        if (limits.fileSizeLimit >= 0) {
            ::signal(SIGXFSZ, SIG_IGN);  // the write fails instead of the process
            // Soft and hard limit are the same value. The limit counts for regular files, so what
            // the program prints into the two pipes is not cut short by it.
            const rlimit limit{rlim_t(limits.fileSizeLimit), rlim_t(limits.fileSizeLimit)};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        // A pending alarm also outlasts execv. If the program is still running when it fires,
        // SIGALRM ends it and the exit code becomes -1, which no test takes for the refusal it
        // waits for.
        if (limits.aliveSeconds) ::alarm(limits.aliveSeconds);
        // The group goes first: once the user is no longer root, setgid would be refused. If
        // either call fails the child leaves with 126, so that a test of permissions does not run
        // with root's rights.
        if (limits.asNobody && ::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) _exit(126);
        // The strings in args own the bytes that argv points to, so args must be complete before
        // the pointers are taken; a later push_back could move the strings. The closing null
        // pointer is what execv takes as the end of the list.
        std::vector<std::string> args = {"velmora"};
        args.insert(args.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        // Reached only when execv fails, with 127 as shells use it. _exit skips the destructors of
        // statics; a plain exit in this child would run the one in ProgramForNobody and delete the
        // copy the parent still uses.
        _exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    std::string errText;
    // Both pipes have to be drained at the same time. If one were read to its end first, a program
    // that fills the other pipe would block on its write, never close the first, and both sides
    // would wait for each other.
    std::thread errReader([&] { errText = ReadAll(err[0]); });
    Outcome o;
    o.out = ReadAll(out[0]);
    // The join comes before errText is read: until then the other thread may still be writing to
    // it.
    errReader.join();
    o.err = errText;
    int status = 0;
    ::waitpid(pid, &status, 0);
    // WEXITSTATUS has a meaning only for a program that ended by itself. One killed by a signal,
    // the alarm among them, is given as -1.
    o.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return o;
}

// The whole file as bytes, NULs included. A file that is missing or cannot be opened gives an
// empty string and no error, so a search for a text in it finds nothing.
std::string FileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A fixed-size text field up to its first NUL. When the field has no NUL, find gives npos and the
// full size is returned. An offset beyond the end of the bytes makes substr throw, so check the
// image size first.
std::string Text(const std::string& bytes, size_t offset, size_t size) {
    const std::string field = bytes.substr(offset, size);
    return field.substr(0, field.find('\0'));
}

// Entry i of a 614-byte image as "AE=PRINTER".
std::string Entry(const std::string& image, int i) {
    // The image is a 24-byte head and five slots of 118 bytes: 24 + 5 * 118 = 614. A slot has the
    // printer name in its first 100 bytes and the AE title in the 16 after them. For i = 1 the
    // slot starts at 142, so the printer is read at 142 and the title at 242.
    return Text(image, 24 + 118 * size_t(i) + 100, 16) + "=" + Text(image, 24 + 118 * size_t(i), 100);
}

// Runs `velmora config` on a scratch folder. googletest builds a new fixture object for each test,
// so each has its own folder and starts from the table that SetUp writes, whose one mapping sends
// the title Palisandervox to the printer of the same name.
class ConfigCommand : public ::testing::Test {
protected:
    // The folder starts with the default configuration written by a change.
    void SetUp() override { ASSERT_EQ(Config({"port", "104"}).exit, 0); }
    Outcome Config(std::vector<std::string> words, Limits limits = {}) {
        // The subcommand and the folder go in front of the words, so that a test names only what
        // it is about and cannot reach a configuration outside its scratch folder.
        words.insert(words.begin(), {"config", "--config-dir", dir_.path().string()});
        return Velmora(words, limits);
    }
    fs::path File() const { return dir_.path() / "PrintScpConfig.ini"; }
    TempDir dir_;
};

TEST_F(ConfigCommand, EveryRuleOfTheSettingsDialogRefusesPlainlyAndChangesNothing) {
    const std::string sixteen(16, 'A'), ninetyOne(91, 'p');
    // One refusal per row. The lengths are one past what LimitsOfTheTableAreAcceptedUpToTheirEdge
    // accepts, 16 against 15 and 91 against 90. The row for the sixth mapping needs only four
    // titles beforehand, because the default mapping already holds one of the five slots.
    const struct {
        const char* why;
        std::vector<std::string> before;  // titles mapped (to the built-in printer) first
        std::vector<std::string> words;
        const char* said;
    } cases[] = {
        {"empty AE title", {}, {"map", "", "Palisandervox"}, "AE title is empty"},
        {"AE title of 16 characters", {}, {"map", sixteen, "Palisandervox"}, "at most 15"},
        {"AE title with a blank", {}, {"map", "CT 1", "Palisandervox"}, "no peer can call"},
        {"printer name of 91 characters", {}, {"map", "CT1", ninetyOne, "--force"}, "at most 90"},
        {"AE title mapped already", {"CT1"}, {"map", "CT1", "Palisandervox"}, "mapped already"},
        {"sixth mapping", {"A", "B", "C", "D"}, {"map", "E", "Palisandervox"}, "five mappings already"},
        {"printer the machine does not have", {}, {"map", "CT1", "No Such Printer"}, "--force"},
        {"unmap of the first mapping", {}, {"unmap", "Palisandervox"}, "first mapping"},
        {"unmap of a title not mapped", {"CT1"}, {"unmap", "MR1"}, "no mapping"},
        {"port 0", {}, {"port", "0"}, "1 to 65535"},
        {"port 65536", {}, {"port", "65536"}, "1 to 65535"},
        {"port -1", {}, {"port", "-1"}, "1 to 65535"},
        {"port of letters", {}, {"port", "http"}, "1 to 65535"},
        {"empty port", {}, {"port", ""}, "1 to 65535"},
        // A caller that looks like an address is one, or refused: never a calling AE title.
        {"allow of 127.1", {"CT1"}, {"allow", "CT1", "127.1"}, "is no address"},
        {"allow of 127.000.000.001", {"CT1"}, {"allow", "CT1", "127.000.000.001"}, "is no address"},
        {"allow of fe80::1%lo", {"CT1"}, {"allow", "CT1", "fe80::1%lo"}, "is no address"},
        {"allow of 10.0.0.0/33", {"CT1"}, {"allow", "CT1", "10.0.0.0/33"}, "prefix length"},
        {"allow for a title not mapped", {}, {"allow", "CT9", "MODALITY"}, "no mapping"},
    };
    for (const auto& c : cases) {
        // Removing the file and setting the port makes a fresh default table, so a row does not
        // see the mappings of the row before it. Without this the titles A to D would still fill
        // the table for the rows that follow.
        fs::remove(File());
        ASSERT_EQ(Config({"port", "104"}).exit, 0) << "the default table again";
        for (const auto& title : c.before) ASSERT_EQ(Config({"map", title, "Palisandervox"}).exit, 0) << c.why;
        // Taken after the preparing maps and just before the refused command, so the comparison
        // below sees that command's effect alone.
        const std::string before = FileBytes(File());
        const Outcome o = Config(c.words);
        // Exit 1 is for a request that is well formed but refused by a rule; mistakes in the form
        // of the command line give 2, as EverySubcommandAnswersHelpAndNamesWhatItRefuses checks.
        EXPECT_EQ(o.exit, 1) << c.why;
        EXPECT_NE(o.err.find(c.said), std::string::npos) << c.why << ": " << o.err;
        EXPECT_EQ(FileBytes(File()), before) << c.why;
    }
}

TEST_F(ConfigCommand, LimitsOfTheTableAreAcceptedUpToTheirEdge) {
    // The longest texts that are taken. Both leave room for a closing NUL in their fields of 16
    // and 100 bytes.
    const std::string fifteen(15, 'A'), ninety(90, 'p');
    EXPECT_EQ(Config({"map", fifteen, "Palisandervox"}).exit, 0);
    EXPECT_EQ(Config({"map", "ct1", ninety, "--force"}).exit, 0);
    EXPECT_EQ(Config({"map", "CT1", "Palisandervox"}).exit, 0) << "titles differing in case are two titles";
    EXPECT_EQ(Config({"port", "65535"}).exit, 0);
    const std::string image = FileBytes(File());
    ASSERT_EQ(image.size(), 614u);
    // The first byte of the image counts the mappings: the default one and the three added here.
    // The entries are expected in the order they were mapped, behind the default in slot 0.
    EXPECT_EQ(image[0], 4);
    EXPECT_EQ(Entry(image, 1), fifteen + "=Palisandervox");
    EXPECT_EQ(Entry(image, 2), "ct1=" + ninety);
    EXPECT_EQ(Entry(image, 3), "CT1=Palisandervox");
    EXPECT_EQ(Text(image, 4, 20), "65535");
}

TEST_F(ConfigCommand, ShowReflectsMapUnmapAndPort) {
    // Three titles behind the default, so that unmapping MR1 takes one out of the middle. US1 then
    // has to move from slot 3 to slot 2, which the checks of the image rely on.
    for (const char* title : {"CT1", "MR1", "US1"}) ASSERT_EQ(Config({"map", title, "Palisandervox"}).exit, 0);
    const Outcome unmapped = Config({"unmap", "MR1"});
    EXPECT_EQ(unmapped.exit, 0) << unmapped.err;
    EXPECT_EQ(Config({"port", "8080"}).exit, 0);
    ASSERT_EQ(Config({"film", "US1", "as-requested"}).exit, 0);
    ASSERT_EQ(Config({"annotations", "US1", "1=2", "LABELS=6"}).exit, 0);
    ASSERT_EQ(Config({"keep-films", "7", "512"}).exit, 0);
    // Zero days is out of range and x is no number; both count as mistakes in the command line and
    // give exit 2, with the ranges in the message. The values 7 and 512 set before must survive,
    // as the output of show proves further down.
    for (const auto& wrong : std::vector<std::vector<std::string>>{{"keep-films", "0", "512"}, {"keep-films", "7", "x"}}) {
        const Outcome refused = Config(wrong);
        EXPECT_EQ(refused.exit, 2);
        EXPECT_NE(refused.err.find("keep-films takes DAYS (1 to 3650) and MIB (1 to 1048576)"), std::string::npos) << refused.err;
    }

    const std::string image = FileBytes(File());
    EXPECT_EQ(image[0], 3);
    EXPECT_EQ(Entry(image, 0), "Palisandervox=Palisandervox");
    EXPECT_EQ(Entry(image, 1), "CT1=Palisandervox");
    EXPECT_EQ(Entry(image, 2), "US1=Palisandervox");
    // The length is passed because the literal contains a NUL that a plain conversion would stop
    // at. It shows that the new port is closed by a NUL.
    EXPECT_EQ(image.substr(4, 5), std::string("8080\0", 5));
    // Three entries end at 24 + 3 * 118 = 378, and the two slots after them fill the file up to
    // 614. US1 stood in slot 3 before the unmap, so this also catches an entry that was moved down
    // but not wiped from its old place.
    EXPECT_EQ(image.substr(24 + 3 * 118), std::string(2 * 118, '\0')) << "slots behind the entries stay zero";

    const Outcome shown = Config({"show"});
    EXPECT_NE(shown.out.find("port 8080\n"), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("AE CT1             -> printer \"Palisandervox\", films with printer defaults, annotations "
                             "1=1 2=2 3=3 4=4 5=5 6=6, callers: anyone"),
              std::string::npos)
        << shown.out;
    // The annotations given for US1 replace the whole default list of six and are not merged into
    // it; CT1 above still shows all six.
    EXPECT_NE(shown.out.find("films as requested, annotations 1=2 LABELS=6,"), std::string::npos) << shown.out;
    EXPECT_EQ(shown.out.find("MR1"), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("films kept for a reprint 7 days within 512 MiB\n"), std::string::npos) << shown.out;
    const Outcome json = Config({"show", "--json"});
    // Compared as one complete text, so a key added, renamed or moved in the JSON fails here.
    // Programs may read this output, and a change to it should be made on purpose.
    EXPECT_EQ(json.out, "{\"configuration\": \"" + File().string() +
                            "\", \"port\": 8080, \"mappings\": ["
                            "{\"aeTitle\": \"Palisandervox\", \"printer\": \"Palisandervox\", \"films\": \"printer-defaults\", "
                            "\"annotationFormats\": \"1=1 2=2 3=3 4=4 5=5 6=6\", \"allowedCallers\": []}, "
                            "{\"aeTitle\": \"CT1\", \"printer\": \"Palisandervox\", \"films\": \"printer-defaults\", "
                            "\"annotationFormats\": \"1=1 2=2 3=3 4=4 5=5 6=6\", \"allowedCallers\": []}, "
                            "{\"aeTitle\": \"US1\", \"printer\": \"Palisandervox\", \"films\": \"as-requested\", "
                            "\"annotationFormats\": \"1=2 LABELS=6\", \"allowedCallers\": []}], "
                            "\"maxCopies\": 10, \"keepFilms\": {\"days\": 7, \"mebibytes\": 512}, \"listen\": \"all\", "
                            "\"plainPort\": true, \"maxPerPeer\": 32, \"tls\": null, \"web\": null}\n");
}

TEST_F(ConfigCommand, AFailedWriteLeavesTheOldFileWhole) {
    ASSERT_EQ(Config({"map", "CT1", "Palisandervox"}).exit, 0);
    const std::string before = FileBytes(File());
    // Three ways for a write to fail. In the first the file itself may be written and only the
    // folder may not; in the second it is the reverse. In the third the limit of 100 bytes is well
    // short of the 614 of the image, so the write breaks off partway.
    const struct {
        const char* why;
        mode_t folderMode, fileMode;
        Limits limits;
    } cases[] = {
        {"a folder that may not be written", 0555, 0666, {true, -1}},
        {"a file that may not be written", 0777, 0444, {true, -1}},
        {"a full disk (writes stop after 100 bytes)", 0700, 0644, {false, 100}},
    };
    // The user who runs as nobody owns the folder (whose configuration only its owner and root change).
    const auto owner = [&](uid_t uid) {
        // Without root there is nothing to hand over: the test's user owns the folder already and
        // the modes bind that user directly.
        if (::geteuid() != 0) return;
        EXPECT_EQ(::chown(dir_.path().c_str(), uid, uid), 0);
        EXPECT_EQ(::chown(File().c_str(), uid, uid), 0);
    };
    for (const auto& c : cases) {
        if (c.limits.asNobody) owner(65534);
        fs::permissions(dir_.path(), fs::perms(c.folderMode));
        fs::permissions(File(), fs::perms(c.fileMode));
        // Run between setting the modes and putting them back. The modes and the owner are
        // restored before anything is checked, so the next row starts the same way and the folder
        // can be read and removed even when a check fails.
        const Outcome o = Config({"map", "MR1", "Palisandervox"}, c.limits);
        fs::permissions(dir_.path(), fs::perms(0700));
        fs::permissions(File(), fs::perms(0644));
        owner(0);
        EXPECT_EQ(o.exit, 1) << c.why;
        EXPECT_NE(o.err.find("unchanged"), std::string::npos) << c.why << ": " << o.err;
        EXPECT_EQ(FileBytes(File()), before) << c.why;
        // Only PrintScpConfig.ini was made in this folder, so one entry means that neither a
        // temporary file nor a copy was left by the broken write.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator{}), 1)
            << c.why << ": no temporary file is left behind";
    }
}

// The configuration is root's (and the folder owner's) to change: anyone
// else who may read it is shown it and refused a change, which changes nothing.
TEST_F(ConfigCommand, OnlyRootChangesTheConfiguration) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run the command as another user";
    ASSERT_EQ(Config({"map", "CT1", "Palisandervox"}).exit, 0);
    // Others may enter and read the folder, but unlike in AFailedWriteLeavesTheOldFileWhole it
    // stays root's. The refusal therefore has to come from who the user is, since the file's mode
    // would allow the write.
    fs::permissions(dir_.path(), fs::perms(0755));
    fs::permissions(File(), fs::perms(0666));  // even where the file would let it
    const std::string before = FileBytes(File());
    // One change of each kind: a mapping, the port, TLS and the callers. Only the first row spells
    // out its type, which is what lets the compiler deduce the list.
    for (const std::vector<std::string>& change : {std::vector<std::string>{"map", "MR1", "Palisandervox"},
                                                  {"port", "2104"}, {"tls", "off"}, {"allow", "CT1", "CT_SCANNER"}}) {
        const Outcome o = Config(change, {true, -1});
        EXPECT_EQ(o.exit, 1) << change[0];
        EXPECT_NE(o.err.find("you may not administer this service's configuration: only root changes it"), std::string::npos)
            << change[0] << ": " << o.err;
    }
    EXPECT_EQ(FileBytes(File()), before) << "nothing changed";
    EXPECT_EQ(Config({"show"}, {true, -1}).exit, 0) << "showing it is anyone's who may read it";
    fs::permissions(dir_.path(), fs::perms(0700));
    fs::permissions(File(), fs::perms(0644));
}

TEST_F(ConfigCommand, ShowingNeverWritesAndADamagedFileIsReportedNotReplaced) {
    // One byte more than the 614 of a whole image, as a text editor leaves it when it adds a
    // newline at the end. The length alone makes the file unusable, and the message names the 615
    // bytes.
    std::string damaged = FileBytes(File()) + "\n";
    std::ofstream(File(), std::ios::binary) << damaged;
    const Outcome shown = Config({"show"});
    EXPECT_NE(shown.exit, 0);
    EXPECT_NE(shown.err.find("615 bytes"), std::string::npos) << shown.err;
    EXPECT_EQ(FileBytes(File()), damaged);
    // Only a command that changes the configuration keeps a copy of a damaged file, as
    // AKeptCopyIsNoMoreReadableThanTheFile shows; looking at it must leave the folder as it was.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator{}), 1) << "no copy is kept";

    // A missing file is a different case from a damaged one: show then succeeds with the defaults,
    // where the damaged file was an error.
    fs::remove(File());
    const Outcome missing = Config({"show"});
    EXPECT_EQ(missing.exit, 0) << missing.err;
    EXPECT_NE(missing.out.find("port 104\n"), std::string::npos) << "the defaults: " << missing.out;
    EXPECT_FALSE(fs::exists(File())) << "showing creates nothing";
}

TEST_F(ConfigCommand, FilmChoiceOfATitleNotMappedIsRefused) {
    const Outcome o = Config({"film", "NOPE", "as-requested"});
    EXPECT_EQ(o.exit, 1);
    EXPECT_NE(o.err.find("no mapping has the AE title \"NOPE\""), std::string::npos) << o.err;
    // Film choices live in a file of their own. The refusal has to come before that file is
    // created, or a mistyped title would leave an entry for a mapping that does not exist.
    EXPECT_FALSE(fs::exists(dir_.path() / "PrintScpFilm.txt"));
}

// What the service's user can plant in its own folder: bytes that would
// drive a terminal, and names far too long.
TEST_F(ConfigCommand, TextsFromTheFilesAreShownEscapedAndBounded) {
    std::string image = FileBytes(File());
    // Both replacements put in as many bytes as they take out, 5 in the port field and 8 at the
    // first printer name, the closing NUL included. The image stays at 614 bytes, so it is read
    // and shown and not turned away for its length.
    image.replace(4, 5, "\x1b[2J", 5);
    image.replace(24, 8, "lp\x1b]0;x", 8);
    std::ofstream(File(), std::ios::binary) << image;
    // The first line is longer than the 4096 bytes allowed for one, and the second has a bell
    // character in its title, so the warning about this file is tested for length and for control
    // bytes.
    std::ofstream(dir_.path() / "PrintScpFilm.txt") << std::string(10000, 'x') << "\nfilm CT\x07 as-requested\n";
    fs::create_directories(dir_.path() / "spool");
    std::ofstream(dir_.path() / "spool" / "20260101000000-000001.job")
        << "velmora-spool 1\nprinter evil\x1b[31m\ndocument " << std::string(2000, 'd')
        << "\naccepted 2026-01-01 00:00:00\n\n%PDF-1.4\n";
    // The two commands cover different files: config show reads the table and the film choices,
    // spool list the header of the spooled film.
    const Outcome shown = Config({"show"});
    const Outcome listed = Velmora({"spool", "--config-dir", dir_.path().string(), "list"});
    for (const Outcome* o : {&shown, &listed}) {
        // Both streams are searched, since a planted text can come back in an error message as
        // well as in the listing. The inputs hold 10000 and 2000 characters in a row, so staying
        // under 4000 in total means that they were cut.
        const std::string all = o->out + o->err;
        EXPECT_EQ(all.find('\x1b'), std::string::npos) << all;
        EXPECT_EQ(all.find('\x07'), std::string::npos) << all;
        EXPECT_LT(all.size(), 4000u) << "long texts are cut";
    }
    EXPECT_NE(shown.out.find("port \\x1b[2J"), std::string::npos) << shown.out;
    EXPECT_NE(shown.err.find("line 1 is longer than 4096 bytes"), std::string::npos) << shown.err;
    EXPECT_NE(listed.out.find("printer \"evil\\x1b[31m\""), std::string::npos) << listed.out;
}

TEST_F(ConfigCommand, SpoolListShowsTheFilmsHeldAside) {
    for (const char* aside : {"refused", "damaged"}) {
        fs::create_directories(dir_.path() / "spool" / aside);
        // The name is built from the folder's first letter, so refused gets
        // 20260101000000-000001-r1.job and damaged gets -d1.job. The content is no valid film,
        // which must not matter: these files are listed by name.
        std::ofstream(dir_.path() / "spool" / aside / (std::string("20260101000000-000001-") + aside[0] + "1.job")) << "x";
    }
    const Outcome listed = Velmora({"spool", "--config-dir", dir_.path().string(), "list"});
    EXPECT_EQ(listed.exit, 0) << listed.err;
    // Films held aside are not counted as waiting, because the retries do not take them up again.
    EXPECT_NE(listed.out.find("0 film(s) in"), std::string::npos) << listed.out;
    const size_t refused = listed.out.find("1 film(s) held aside in " + (dir_.path() / "spool" / "refused").string() +
                                           " (their printer refuses them)\n20260101000000-000001-r1.job\n");
    const size_t damaged = listed.out.find("1 film(s) held aside in " + (dir_.path() / "spool" / "damaged").string() +
                                           " (their files cannot be read)\n20260101000000-000001-d1.job\n");
    EXPECT_NE(refused, std::string::npos) << listed.out;
    EXPECT_NE(damaged, std::string::npos) << listed.out;
}

TEST_F(ConfigCommand, AKeptCopyIsNoMoreReadableThanTheFile) {
    std::string damaged = FileBytes(File()) + "\n";
    std::ofstream(File(), std::ios::binary) << damaged;
    // Narrower than a newly created file would usually be, so that a copy made with default
    // permissions shows up in the comparison of modes below.
    fs::permissions(File(), fs::perms(0600));
    // The change succeeds on a damaged file, and the old bytes are kept beside it with the
    // extension .bak. The loop counts these copies to make sure that there is exactly one.
    ASSERT_EQ(Config({"port", "105"}).exit, 0);
    int kept = 0;
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
        if (entry.path().extension() != ".bak") continue;
        ++kept;
        EXPECT_EQ(FileBytes(entry.path()), damaged);
        EXPECT_EQ(fs::status(entry.path()).permissions() & fs::perms::all, fs::perms(0600));
    }
    EXPECT_EQ(kept, 1);
}

TEST(SpoolCommand, AListThatCannotBeReadIsAFailureNotAnEmptySpool) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run the command as a user the spool shuts out";
    TempDir dir;
    fs::create_directories(dir.path() / "spool");
    // The outer folder is opened to others and the spool inside it is not. Nobody therefore gets
    // as far as the spool, and it is the reading of the list itself that is denied.
    fs::permissions(dir.path(), fs::perms(0755));
    fs::permissions(dir.path() / "spool", fs::perms(0700));
    const Outcome o = Velmora({"spool", "--config-dir", dir.path().string(), "list"}, {true, -1});
    EXPECT_NE(o.exit, 0);
    EXPECT_NE(o.err.find("Permission denied"), std::string::npos) << o.err;
    // An unreadable spool shown as empty would tell the operator that no film is waiting.
    EXPECT_EQ(o.out.find("0 film(s)"), std::string::npos) << o.out;
}

// The state folder belongs to the service's user, who may plant links in
// it; root's commands on it must never read or write through them.
class PlantedLinks : public ::testing::Test {
protected:
    // A skip in SetUp also skips the test body, so the tests below can rely on being root. Target
    // is the file the planted links point to; its content, owner and mode are what must not
    // change.
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root: the commands are run as root on another user's folder";
        std::ofstream(Target()) << "root's own file\n";
        fs::permissions(Target(), fs::perms(0600));
    }
    fs::path Target() const { return elsewhere_.path() / "shadow"; }
    // The folder as the service's user (nobody here) owns it, or as root does.
    void Own(bool byService) {
        const uid_t id = byService ? 65534 : 0;
        // lchown changes a link itself and leaves what it points to alone, and the iterator does
        // not enter linked folders unless told to. Otherwise this helper would give away Target,
        // the very file the tests watch.
        for (const auto& entry : fs::recursive_directory_iterator(state_.path()))
            ::lchown(entry.path().c_str(), id, id);
        ::lchown(state_.path().c_str(), id, id);
    }
    // Checks the target's bytes, owner and mode, and that its folder still holds just the one
    // file. The last check catches a command that leaves Target alone but creates something new
    // through a linked folder.
    void ExpectTargetUntouched(const std::string& why) {
        struct stat st {};
        ASSERT_EQ(::stat(Target().c_str(), &st), 0) << why;
        EXPECT_EQ(FileBytes(Target()), "root's own file\n") << why;
        EXPECT_EQ(st.st_uid, 0u) << why;
        EXPECT_EQ(st.st_mode & 07777, 0600u) << why;
        EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere_.path()), fs::directory_iterator{}), 1)
            << why << ": nothing is made beside it";
    }
    Outcome Run(std::vector<std::string> words) {
        // The option goes behind the first word, so {"spool", "list"} becomes spool --config-dir
        // FOLDER list. The list must have at least one word.
        words.insert(words.begin() + 1, {"--config-dir", state_.path().string()});
        return Velmora(words);
    }
    TempDir state_, elsewhere_;
};

TEST_F(PlantedLinks, ALinkedConfigurationIsRefusedWhoeverOwnsTheFolder) {
    for (const bool byService : {true, false}) {
        // Reading commands and changing ones, five for each owner of the folder, so ten runs in
        // all. A command that only reads matters too: it could show the content of a file that
        // others may not read.
        for (const std::vector<std::string>& words :
             {std::vector<std::string>{"config", "show"}, {"config", "port", "105"}, {"config", "map", "CT1", "Palisandervox"},
              {"spool", "list"}, {"spool", "retry"}}) {
            const std::string why = words[0] + " " + words[1] + (byService ? " (service's folder)" : " (root's folder)");
            // remove takes away the link and not its target, so each run starts from a freshly
            // planted link whatever the run before did to it.
            fs::remove(state_.path() / "PrintScpConfig.ini");
            fs::create_symlink(Target(), state_.path() / "PrintScpConfig.ini");
            Own(byService);
            const Outcome o = Run(words);
            ExpectTargetUntouched(why);
            // The config commands must fail and name the link. For the spool commands the test
            // asks only that the target stays as it was and the link stays in place.
            if (words[0] == "config") {
                EXPECT_NE(o.exit, 0) << why;
                EXPECT_NE(o.err.find("symbolic link"), std::string::npos) << why << ": " << o.err;
            }
            // Replacing the link by a regular file would also spare the target, but it would hide
            // from the administrator that something had been planted.
            EXPECT_TRUE(fs::is_symlink(state_.path() / "PrintScpConfig.ini")) << why;
        }
    }
}

TEST_F(PlantedLinks, ALinkedPrintsFolderGetsNoFilm) {
    // Writes a real configuration first, so that the printer Palisandervox is known. Without a
    // mapping to it RetryOnce would pass over the film as one without a printer and would not come
    // near the prints folder.
    ASSERT_EQ(Run({"config", "port", "104"}).exit, 0);
    fs::create_directories(state_.path() / "spool");
    std::ofstream(state_.path() / "spool" / "20260101000000-000001.job")
        << "velmora-spool 1\nprinter Palisandervox\ndocument planted\naccepted 2026-01-01 00:00:00\n\n%PDF-1.4\n%%EOF\n";
    // The built-in printer writes into prints, so with this link in place a film printed
    // carelessly would land in elsewhere_, where ExpectTargetUntouched finds it as a second entry.
    fs::create_directory_symlink(elsewhere_.path(), state_.path() / "prints");
    // One film serves both rounds: the first must leave it in the spool, or the second would have
    // nothing to count as waiting.
    for (const bool byService : {true, false}) {
        Own(byService);
        const Outcome o = Run({"spool", "retry"});
        EXPECT_NE(o.out.find("0 film(s) printed, 1 still in the spool"), std::string::npos) << o.out << o.err;
        EXPECT_EQ(o.exit, 1) << "a film left waiting is no success";
        // rfind with position 0 asks whether the text begins this way. The line has the form that
        // RetryOnce gives its reasons, the printer's name, a colon and why.
        EXPECT_EQ(o.err.rfind("Palisandervox: ", 0), 0u) << "with its printer's reason: " << o.err;
        ExpectTargetUntouched(byService ? "service's folder" : "root's folder");
    }
}

TEST_F(PlantedLinks, RootActsAsTheFolderOwnerSoWhatItMakesIsTheService) {
    // The folder is empty at this point, so the configuration file is created by the command
    // itself. Run by root, it must still end up as the property of the folder's owner, or the
    // service could not change it later.
    Own(true);
    ASSERT_EQ(Run({"config", "port", "105"}).exit, 0);
    struct stat st {};
    ASSERT_EQ(::stat((state_.path() / "PrintScpConfig.ini").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
}

TEST(PrintersCommand, ListsEveryPrinterWithTheBuiltInOneLast) {
    TempDir dir;
    const Outcome o = Velmora({"printers", "--config-dir", dir.path().string()});
    ASSERT_EQ(o.exit, 0) << o.err;
    std::vector<std::string> lines;
    // Cuts the output at each newline; a last piece without one would be dropped. At least three
    // lines are needed: the state of CUPS, the header and one printer.
    for (size_t start = 0, end; (end = o.out.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(o.out.substr(start, end - start));
    ASSERT_GE(lines.size(), 3u) << o.out;
    EXPECT_EQ(lines[1].rfind("PRINTER", 0), 0u) << "a header names the columns";
    const std::string& last = lines.back();
    EXPECT_EQ(last.rfind("Palisandervox ", 0), 0u) << o.out;
    const std::string prints = (dir.path() / "prints").string();
    for (const std::string& field : {std::string("iso_a4_210x297mm"), std::string("210.0 x 297.0"), std::string(" 300 "), prints})
        EXPECT_NE(last.find(field), std::string::npos) << field << " in " << last;
    // Set where a CUPS with the queue velmora-ipp is known to run. Elsewhere the part about CUPS
    // is left out, so the test passes on a machine without it.
    if (std::getenv("VELMORA_REQUIRE_CUPS")) {
        EXPECT_EQ(lines[0], "CUPS answered");
        // The newline in front and the blank behind make sure that a whole name at the start of a
        // line is meant, not a part of another name or column.
        EXPECT_NE(o.out.find("\nvelmora-ipp "), std::string::npos) << o.out;
        EXPECT_LT(o.out.find("\nvelmora-ipp "), o.out.find("\nPalisandervox ")) << o.out;
        // A printer CUPS has is taken without --force.
        EXPECT_EQ(Velmora({"config", "--config-dir", dir.path().string(), "map", "CT1", "velmora-ipp"}).exit, 0);
    }
}

TEST(CommandLine, HelpAndVersionAnswerOnStandardOutput) {
    const Outcome help = Velmora({"--help"});
    EXPECT_EQ(help.exit, 0);
    for (const char* option : {"--headless", "--config-dir", "--max-connections", "--association-timeout",
                               "--idle-timeout", "--image-memory", "config map", "printers", "spool", "SIGHUP"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    EXPECT_NE(help.out.find("port 104"), std::string::npos) << "the defaults are shown";
    const Outcome version = Velmora({"--version"});
    EXPECT_EQ(version.exit, 0);
    // Every build told apart: the release and, from git, the commit's date, number and name.
    EXPECT_EQ(version.out, "velmora " VELMORA_BUILD_VERSION_FOR_TESTS "\n");
    // The form with date, number and commit exists only for a build from a git checkout; a build
    // from plain sources is held to the comparison above alone.
    if (std::filesystem::exists(VELMORA_SOURCE_GIT)) {
        EXPECT_TRUE(std::regex_match(version.out, std::regex("velmora 2\\.1\\.0\\+git[0-9]{8}\\.[0-9]+\\.[0-9a-f]{7}\n")))
            << version.out;
    }
}

TEST(CommandLine, EverySubcommandAnswersHelpAndNamesWhatItRefuses) {
    for (const std::string command : {"config", "spool", "printers"}) {
        for (const char* help : {"--help", "-h"}) {
            const Outcome o = Velmora({command, help});
            EXPECT_EQ(o.exit, 0) << command << " " << help;
            // Help that was asked for belongs on standard output with nothing on the other stream,
            // so that it can be piped; mistakes, tested below, go to standard error.
            EXPECT_EQ(o.out.rfind("usage: velmora " + command, 0), 0u) << o.out;
            EXPECT_TRUE(o.err.empty()) << o.err;
        }
    }
    const struct { std::vector<std::string> words; const char* said; } refused[] = {
        {{"--no-such-option"}, "unknown option \"--no-such-option\""},
        {{"--max-connections=many"}, "--max-connections takes a whole number from 1 to 100000, not \"many\""},
        {{"--idle-timeout"}, "--idle-timeout needs a value"},
        {{"config", "show", "--jsn"}, "unknown option \"--jsn\""},
        {{"spool", "--all"}, "unknown option \"--all\""},
        // A word is a command, not an option; each mistake is named, not only the usage shown.
        {{"frobnicate"}, "unknown command \"frobnicate\""},
        {{"config", "bogus"}, "unknown command \"bogus\""},
        {{"config"}, "a command is missing"},
        {{"config", "map", "CT1"}, "map takes AE PRINTER [--force]"},
        {{"config", "film", "X", "sometimes"}, "film takes as-requested or printer-defaults, not \"sometimes\""},
        {{"config", "plain", "maybe"}, "plain takes on or off, not \"maybe\""},
        {{"config", "unmap", "CT1", "--force"}, "--force goes with map only"},
        {{"spool", "discard"}, "discard takes the NAME of a film"},
        {{"spool", "empty"}, "unknown command \"empty\""},
    };
    for (const auto& r : refused) {
        // Ten seconds at most: if a mistyped option were passed over, the program could start as a
        // service and stay. The alarm would end it, and the -1 that results is not the 2 expected
        // here.
        const Outcome o = Velmora(r.words, {false, -1, 10});
        EXPECT_EQ(o.exit, 2) << r.said;
        EXPECT_NE(o.err.find(r.said), std::string::npos) << o.err;
        // The mistake and where help is, as GNU tools say it: not the whole usage over it.
        const std::string command = r.words.size() > 1 || r.words[0] == "config" || r.words[0] == "spool" ? "velmora " + r.words[0] : "velmora";
        // The hint names the subcommand where there is one. For {"config", "bogus"} it is 'velmora
        // config --help', for {"frobnicate"} just 'velmora --help'.
        EXPECT_NE(o.err.find("\nTry '" + command + " --help' for more information.\n"), std::string::npos) << o.err;
        EXPECT_EQ(o.err.find("usage"), std::string::npos) << o.err;
    }
}

// "--" ends the options: what follows is taken as it stands.
TEST_F(ConfigCommand, WordsAfterADoubleDashAreNoOptions) {
    // The title begins with a dash and would otherwise be looked up as an option. It lands in slot
    // 1, behind the default mapping.
    const Outcome o = Config({"map", "--", "-CT1", "Palisandervox"});
    EXPECT_EQ(o.exit, 0) << o.err;
    EXPECT_EQ(Entry(FileBytes(File()), 1), "-CT1=Palisandervox");
}

TEST(CommandLine, OptionsTakeTheirValueAfterAnEqualsSign) {
    TempDir dir;
    // Here the option stands before the command word, and in the show below after it, with its
    // value as a separate word. Both places and both forms have to lead to the same folder.
    const Outcome set = Velmora({"config", "--config-dir=" + dir.path().string(), "port", "2104"});
    ASSERT_EQ(set.exit, 0) << set.err;
    const Outcome shown = Velmora({"config", "show", "--config-dir", dir.path().string()});
    EXPECT_NE(shown.out.find("port 2104\n"), std::string::npos) << shown.out;
}

// The headless server and an association of its own, reloaded while it runs.
class Reload : public ::testing::Test {
protected:
    // Starts a server for FIRST, adds OLD from the command line and reloads. Each test therefore
    // begins with two titles served, and its log already has one "configuration reloaded" line,
    // which later searches must step over.
    void SetUp() override {
        server_.aeTitle = "FIRST";
        ASSERT_TRUE(server_.Start());
        ASSERT_EQ(Config({"map", "OLD", "Palisandervox"}).exit, 0);
        HangUp("configuration reloaded");
    }
    Outcome Config(std::vector<std::string> words) {
        words.insert(words.begin(), {"config", "--config-dir", server_.dir.string()});
        return Velmora(words);
    }
    // SIGHUP, then waits for the line that says what the reload did.
    void HangUp(const std::string& said) {
        // Remembered before the signal goes out, so that the line of an earlier reload is not
        // taken for the answer to this one.
        const size_t seen = server_.Log().size();
        ::kill(server_.pid, SIGHUP);
        // Up to 100 looks 50 ms apart, so about five seconds, ended as soon as the line is there.
        // The assertion after it leaves only this function, and the calling test goes on with its
        // next statement.
        for (int i = 0; i < 100 && server_.Log().find(said, seen) == std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_NE(server_.Log().find(said, seen), std::string::npos) << server_.Log();
    }
    ServerProcess server_;
};

// A command finds the running service by asking it, not by connecting to
// its port: the only connection lines after it are those of a real peer.
TEST_F(Reload, ACommandAsksTheServiceAndLeavesNoConnectionInItsLog) {
    // Everything before this point, the start and the reload of SetUp, is kept out of the search.
    const size_t seen = server_.Log().size();
    const Outcome o = Config({"film", server_.aeTitle, "as-requested"});
    ASSERT_EQ(o.exit, 0) << o.err;
    EXPECT_NE(o.out.find("is running: run \"systemctl reload velmora\""), std::string::npos) << o.out;
    // A real peer afterwards: its close is the one line of its kind.
    ASSERT_EQ(std::system(("echoscu -aec " + server_.aeTitle + " 127.0.0.1 " + std::to_string(server_.port) +
                           " >/dev/null 2>&1").c_str()),
              0);
    // Waits for the echo and then for the close that comes after it. The log is written by another
    // process, so reading it at once could miss lines that are still on their way.
    for (int i = 0; i < 100 && server_.Log().find("ECHO", seen) == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (int i = 0; i < 100 && server_.Log().find("网络连接正常关闭", server_.Log().find("ECHO", seen)) == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::string log = server_.Log().substr(seen);
    EXPECT_NE(log.find("configuration changed: films of " + server_.aeTitle + " are printed"), std::string::npos) << log;
    // The text says that a connection was closed normally. Had the command looked for the service
    // by connecting to its port, that connection's close would stand in front of the echo, and the
    // comparison below would fail.
    const size_t first = log.find("网络连接正常关闭");
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_GT(first, log.find("ECHO")) << "no line before the echo's: " << log;
}

// What an administrator does to films by hand is a line in the service's log.
TEST_F(Reload, ASpoolDiscardOrRetryIsALineOfTheService) {
    fs::create_directories(server_.dir / "spool");
    // Put in place whole, as the spool does: the service watches the folder.
    std::ofstream(server_.dir / "kept.tmp")
        << "velmora-spool 1\nprinter No Such Printer\ndocument kept\naccepted 2026-01-01 00:00:00\n\n%PDF-1.4\n%%EOF\n";
    // A rename within one file system makes the finished file appear in a single step. Written
    // directly into the spool, it could be seen by the folder watch half written and be set aside
    // as damaged.
    fs::rename(server_.dir / "kept.tmp", server_.dir / "spool" / "20260101000000-000001.job");
    const size_t seen = server_.Log().size();
    // The person who ran the command, also through sudo: not the service's user it switched to.
    ::setenv("SUDO_USER", "alice", 1);
    // RetryOnce keeps a film whose printer is not in the configuration and only reports it. The
    // film therefore survives the service's own retries as well as this one, and is still there
    // for the discard that follows.
    const Outcome retried = Velmora({"spool", "--config-dir", server_.dir.string(), "retry"});
    EXPECT_EQ(retried.exit, 1) << retried.out;
    EXPECT_NE(retried.err.find("No Such Printer: no longer in the configuration"), std::string::npos) << retried.err;
    const Outcome discarded = Velmora({"spool", "--config-dir", server_.dir.string(), "discard", "20260101000000-000001.job"});
    ::unsetenv("SUDO_USER");
    ASSERT_EQ(discarded.exit, 0) << discarded.err;
    const passwd* me = ::getpwuid(::getuid());
    // The sudo name counts only when the command runs as root. For any other user the variable
    // could be set to anything, so the log names the user's own account and uid.
    const std::string who = ::getuid() == 0 ? "root (uid 0), sudo by alice"
                                            : std::string(me ? me->pw_name : "?") + " (uid " + std::to_string(::getuid()) + ")";
    // The discard is the second of the two commands, so once its line is in the log the retry's
    // line can be looked for too.
    for (int i = 0; i < 100 && server_.Log().find("discarded", seen) == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::string log = server_.Log().substr(seen);
    EXPECT_NE(log.find("spool retried by hand: 0 film(s) printed, 1 still in the spool (by " + who + ")"), std::string::npos) << log;
    EXPECT_NE(log.find("film 20260101000000-000001.job discarded from the spool: it will not be printed (by " + who + ")"),
              std::string::npos) << log;
}

// Each film is a record of the history, listed and shown by `velmora jobs`.
TEST_F(Reload, EveryFilmIsInTheHistoryThatJobsLists) {
    // Two sessions, one after the other, so that FIRST becomes job 1 and OLD job 2; the cases
    // below use these numbers.
    ASSERT_TRUE(PrintSession(server_.port, MakeSession("FIRST")));
    ASSERT_TRUE(PrintSession(server_.port, MakeSession("OLD")));
    const auto jobs = [&](std::vector<std::string> words) {
        words.insert(words.begin(), {"jobs", "--config-dir", server_.dir.string()});
        return Velmora(words);
    };
    // Both films printed on the built-in printer: their records say so.
    Outcome listed;
    // The films are printed after the sessions have ended, so the history is asked until job 2 has
    // reached the status printed.
    for (int i = 0; i < 100; ++i) {
        listed = jobs({"--json", "--status", "printed"});
        if (listed.out.find("\"id\": 2") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(listed.exit, 0) << listed.err;
    for (const char* field : {"\"id\": 2, \"time\": \"", "\"status\": \"printed\", \"printer\": \"Palisandervox\"",
                              "\"calling_ae\": \"MODALITY\", \"called_ae\": \"OLD\", \"copies\": 1",
                              "\"called_ae\": \"FIRST\""})
        EXPECT_NE(listed.out.find(field), std::string::npos) << field << " in " << listed.out;
    EXPECT_EQ(listed.out.front(), '[');
    EXPECT_LT(listed.out.find("\"id\": 2"), listed.out.find("\"id\": 1")) << "newest first";
    // Exit 2 marks a command line that is wrong in its form, such as an unknown status or a
    // missing value. Exit 1 marks a request that cannot be met, such as job 7, which does not
    // exist. A valid filter without a match is 0 and an empty list.
    const struct { std::vector<std::string> words; int exit; const char* says; } cases[] = {
        {{"--ae", "OLD"}, 0, "OLD"},
        {{"--json", "--ae", "NOBODY"}, 0, "[]"},
        {{"--json", "--ae", "x' OR '1'='1"}, 0, "[]"},  // a filter is a value, never SQL
        // A filter that cannot match anything is a mistake, said, not an empty list.
        {{"--status", "printd"}, 2, "--status takes one of the statuses below, not \"printd\""},
        {{"--since", "yesterday"}, 2, "--since takes a date YYYY-MM-DD, not \"yesterday\""},
        {{"show", "1"}, 0, "called_ae   FIRST"},
        {{"show", "7"}, 1, "no job 7 in the history"},
        {{"show", "1; DROP TABLE jobs"}, 1, "a job ID is a number"},
        {{"--limit"}, 2, "--limit needs a value"},
        {{"remove", "1"}, 2, "jobs takes list, show ID, reprint ID or export ID FILE"},
        {{"export", "7", "/tmp/x.pdf"}, 1, "no job 7 in the history"},
        {{"reprint", "1", "--printer", "NOPE"}, 1, "no AE title prints on \"NOPE\""},
        {{"reprint", "1", "--copies", "0"}, 1, "--copies takes a number from 1 to 10 (the copy bound"},
        {{"reprint", "1", "--copies", "50"}, 1, "--copies takes a number from 1 to 10 (the copy bound"},
        {{"show", "1", "--copies", "2"}, 2, "--copies goes with reprint only"},
    };
    for (const auto& c : cases) {
        const Outcome o = jobs(c.words);
        EXPECT_EQ(o.exit, c.exit) << c.words[0] << " " << o.err;
        EXPECT_NE((o.out + o.err).find(c.says), std::string::npos) << c.words[0] << ": " << o.out << o.err;
    }

    // A kept film written out, and printed again by the running service as a new job.
    const fs::path exported = server_.dir / "first.pdf";
    const Outcome wrote = jobs({"export", "1", exported.string()});
    ASSERT_EQ(wrote.exit, 0) << wrote.err;
    // Compared as pictures and not byte by byte, because two PDF files may show the same page and
    // still differ in their bytes.
    EXPECT_EQ(test::Rasterise(exported.string(), 40).pixels,
              test::Rasterise(test::FilesIn(server_.dir / "prints").front().string(), 40).pixels)
        << "the exported film is the printed one";
    // The command is another process, so the service learns of the film through WatchFolder, which
    // wakes the retries for job files this process did not write. If the command still holds the
    // film's lock at that moment, RetryOnce counts it as waiting and comes back after kFirstRetry.
    const Outcome again = jobs({"reprint", "1", "--copies", "2"});
    ASSERT_EQ(again.exit, 0) << again.err;
    EXPECT_NE(again.out.find("job 3 prints job 1 again"), std::string::npos) << again.out;
    Outcome shown;
    for (int i = 0; i < 600; ++i) {  // at the latest the spool's next retry, 5 s on
        shown = jobs({"show", "3", "--json"});
        if (shown.out.find("\"status\": \"printed\"") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_NE(shown.out.find("\"status\": \"printed\""), std::string::npos) << "printed by the service: " << shown.out;
    EXPECT_NE(shown.out.find("\"copies\": 2"), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("\"reprint_of\": 1"), std::string::npos) << shown.out;
    // One file for each of the three jobs: the two copies of the reprint do not make two files.
    EXPECT_EQ(test::FilesIn(server_.dir / "prints").size(), 3u);

    // A user who may not read the history is told so, never aborted.
    const Outcome outsider = Velmora({"jobs", "--config-dir", server_.dir.string()}, {true});
    // The check needs a user who really is shut out, and only root can start one; for other users
    // the command above ran as the owner of the folder.
    if (::geteuid() == 0) {
        EXPECT_EQ(outsider.exit, 1) << outsider.err;
        EXPECT_NE(outsider.err.find("cannot read the film history"), std::string::npos) << outsider.err;
        EXPECT_EQ(Velmora({"jobs", "--config-dir", server_.dir.string(), "export", "1", "/tmp/x.pdf"}, {true}).err.find("no job 1"),
                  std::string::npos) << "a permission problem is not a missing job";
        // Root, for the service user's folder, writes its own file as itself: into a folder only root may enter.
        ASSERT_EQ(std::system(("chown -R 65534:65534 '" + server_.dir.string() + "'").c_str()), 0);
        // A folder beside the server's, owned by root and closed to all others. The command works
        // on the history as the service's user, so if it also wrote the export as that user, it
        // could not enter here.
        const fs::path own = server_.dir.parent_path() / (server_.dir.filename().string() + "-root");
        fs::create_directory(own);
        fs::permissions(own, fs::perms::owner_all);
        const Outcome mine = jobs({"export", "1", (own / "film.pdf").string()});
        EXPECT_EQ(mine.exit, 0) << mine.err;
        EXPECT_TRUE(fs::exists(own / "film.pdf")) << mine.err;
        // Lies outside the server's folder, so it has to be removed by hand.
        fs::remove_all(own);
    }
}

// A command-line run has not read the film options: whatever it does, it lets
// no kept film go. With keep-films 365 a film printed 60 days ago stays, with
// its pictures, through a reprint that finds nothing, a retry and a listing.
TEST(KeptFilms, ACommandLineRunLetsNoKeptFilmGo) {
    ServerProcess server;
    server.aeTitle = "KEEP";
    server.Prepare();
    // Written between Prepare and Launch, because the service reads its film options as it starts.
    // It keeps films 365 days within 5000 MiB.
    std::ofstream(server.dir / "PrintScpFilm.txt") << "keep-films 365 5000\n";
    ASSERT_TRUE(server.Launch());
    ASSERT_TRUE(PrintSession(server.port, MakeSession("KEEP")));
    const fs::path films = server.dir / "films";
    // Waits for the small picture of the film; stopping the service earlier could leave the kept
    // files incomplete.
    for (int i = 0; i < 100 && !fs::exists(films / "1-small.png"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto stop = [&] {
        ::kill(server.pid, SIGTERM);
        ::waitpid(server.pid, nullptr, 0);
        // After waitpid the process is gone and its number may be given to another, so it must not
        // be signalled again.
        server.pid = -1;
    };
    stop();
    // What one statement of the history gives, as text.
    const auto value = [&](const std::string& sql) {
        sqlite3* db = nullptr;
        // Three answers are kept apart: "(none)" when the database cannot be read or the statement
        // gives no row, "NULL" for a row whose column is null, and otherwise the text. An UPDATE
        // gives no row, so it is carried out and returns "(none)".
        std::string text = "(none)";
        if (sqlite3_open((server.dir / "jobs.db").c_str(), &db) == SQLITE_OK) {
            sqlite3_stmt* s = nullptr;
            if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
                text = sqlite3_column_text(s, 0) ? reinterpret_cast<const char*>(sqlite3_column_text(s, 0)) : "NULL";
            sqlite3_finalize(s);
        }
        sqlite3_close(db);
        return text;
    };
    // Makes the film 60 days old without waiting: past a limit of 30 days, within one of 365. The
    // service is stopped, so nothing else writes to the database meanwhile.
    value("UPDATE jobs SET time = datetime('now', 'localtime', '-60 days') WHERE id = 1");
    ASSERT_EQ(value("SELECT kept FROM jobs WHERE id = 1"), "1.job");
    const std::string dir = server.dir.string();
    // words[3] is the action in each row, since --config-dir and its value come between it and the
    // subcommand; the messages below rely on that.
    const struct { std::vector<std::string> words; int exit; } runs[] = {
        {{"jobs", "--config-dir", dir, "reprint", "999"}, 1},
        {{"spool", "--config-dir", dir, "retry"}, 0},
        {{"jobs", "--config-dir", dir, "list"}, 0},
        {{"jobs", "--config-dir", dir, "show", "1"}, 0},
    };
    for (const auto& run : runs) {
        const Outcome o = Velmora(run.words);
        EXPECT_EQ(o.exit, run.exit) << run.words[0] << " " << run.words[3] << ": " << o.err;
        // Looked at after each run and not once at the end, so that a failure names the command
        // that let the film go.
        for (const char* name : {"1.job", "1.png", "1-small.png"})
            EXPECT_TRUE(fs::exists(films / name)) << name << " after " << run.words[0] << " " << run.words[3];
        EXPECT_EQ(value("SELECT kept FROM jobs WHERE id = 1"), "1.job") << run.words[0] << " " << run.words[3];
    }
    // The service itself, having read them, keeps it too: 60 days is within 365.
    ASSERT_TRUE(server.Launch());
    // The service is started only to let it apply its own limit, then stopped, so that the files
    // are checked when nothing can change them any more.
    stop();
    EXPECT_TRUE(fs::exists(films / "1.job"));
    // And lets it go once the administrator keeps films 30 days.
    std::ofstream(server.dir / "PrintScpFilm.txt") << "keep-films 30 5000\n";
    // The same film with the limit lowered: 60 days is now more than 30, and the start alone has
    // to remove it.
    ASSERT_TRUE(server.Launch());
    stop();
    EXPECT_FALSE(fs::exists(films / "1.job"));
    // "NULL" and not "(none)": the row of the job is still there. Only the kept film is gone, and
    // the history goes on telling that it was printed.
    EXPECT_EQ(value("SELECT kept FROM jobs WHERE id = 1"), "NULL");
}

// A film handed to a CUPS queue that holds it is followed to its end across
// a restart of the service: the queue stopped while the service runs (the
// film "handed to the printer"), started again while the service is down,
// and the next run finds the job printed and says so in the history.
TEST(KeptFilms, AFilmHandedToCupsIsFollowedAcrossARestart) {
    const std::string queue = "velmora-events";
    if (std::system(("lpstat -p " + queue + " >/dev/null 2>&1").c_str()) != 0) {
        // Where CUPS is required a missing queue is a failure, so that a broken setup does not
        // pass unnoticed as a skipped test.
        if (std::getenv("VELMORA_REQUIRE_CUPS")) FAIL() << "no CUPS queue " << queue;
        GTEST_SKIP() << "no CUPS queue " << queue << " (tests/integration/cups_setup.sh)";
    }
    // Switches the queue on again when the test ends, also when an assertion leaves it early. It
    // is built before cupsdisable runs, so there is no moment at which the queue could stay
    // stopped.
    struct Started {
        std::string queue;
        ~Started() { std::system(("cupsenable " + queue).c_str()); }
    } enabled{queue};
    ASSERT_EQ(std::system(("cupsdisable " + queue).c_str()), 0);
    ServerProcess server;
    server.aeTitle = "FOLLOW";
    server.printer = queue;
    ASSERT_TRUE(server.Start());
    ASSERT_TRUE(PrintSession(server.port, MakeSession("FOLLOW")));
    const auto status = [&] {
        return Velmora({"jobs", "--config-dir", server.dir.string(), "show", "1", "--json"}).out;
    };
    std::string shown;
    // Asks up to 100 times, 100 ms apart, about ten seconds in all. The answer is stored within
    // the condition, so the last one is what the checks and their messages use.
    for (int i = 0; i < 100 && (shown = status()).find("PRINTER DOWN") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_NE(shown.find("\"status\": \"handed to the printer\", \"printer\": \"velmora-events\""), std::string::npos) << shown;
    EXPECT_NE(shown.find("\"info\": \"PRINTER DOWN\""), std::string::npos) << "held by its stopped queue: " << shown;
    ::kill(server.pid, SIGTERM);
    ::waitpid(server.pid, nullptr, 0);
    server.pid = -1;
    // The queue starts while no service is running, so no event can reach it. The next run has to
    // find out by itself what became of the job that the earlier one handed over.
    ASSERT_EQ(std::system(("cupsenable " + queue).c_str()), 0);
    // Launch goes on with the same folder, and so with the same history; StartSpoolRetry then
    // starts the watch that follows films handed over by an earlier run.
    ASSERT_TRUE(server.Launch());
    for (int i = 0; i < 200 && (shown = status()).find("\"printed\"") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_NE(shown.find("\"status\": \"printed\""), std::string::npos) << shown;
    for (int i = 0; i < 50 && server.Log().find("打印成功 CUPS作业:") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_NE(server.Log().find("打印成功 CUPS作业:"), std::string::npos) << server.Log();
}

TEST_F(Reload, NewMappingIsServedAndARunningAssociationKeepsItsPrinter) {
    // An association of OLD, its film begun before the reload.
    PrintSessionClient old;
    // Accepted under the table as it was before the reload. From here on the association has to
    // keep what it was given, although OLD is taken out of the table while it is open.
    ASSERT_TRUE(old.Open(server_.port, "OLD"));
    ASSERT_TRUE(old.Begin());

    const Outcome unmapped = Config({"unmap", "OLD"});
    ASSERT_EQ(unmapped.exit, 0) << unmapped.err;
    EXPECT_NE(unmapped.out.find("systemctl reload velmora"), std::string::npos)
        << "the running service is noticed by its port: " << unmapped.out;
    // NEW gets the slot that OLD has just left. An association that kept only the number of its
    // slot would now send its film to a printer that does not exist, which is the mistake this
    // test is there to catch.
    ASSERT_EQ(Config({"map", "NEW", "No Such Printer", "--force"}).exit, 0);
    HangUp("configuration reloaded");

    // OLD's entry is now NEW's, on a printer the machine lacks: the old
    // association still prints on the printer it was accepted for.
    EXPECT_TRUE(old.Finish()) << "every request of the old association answered with Success";
    // The film is printed after the last request has been answered, so the log line that reports
    // success has to be waited for.
    for (int i = 0; i < 100 && server_.Log().find("打印成功") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_NE(server_.Log().find("打印成功"), std::string::npos) << server_.Log();
    // Exactly one PDF in the folder of the built-in printer: the film went there, and only once.
    EXPECT_EQ(std::distance(fs::directory_iterator(server_.dir / "prints"), fs::directory_iterator{}), 1);

    EXPECT_TRUE(PrintSessionClient::Accepted(server_.port, "NEW")) << "the new mapping is served";
    EXPECT_FALSE(PrintSessionClient::Accepted(server_.port, "OLD")) << "the removed one is not";
}

TEST_F(Reload, ARunningAssociationIsLoggedWithItsOwnTitle) {
    PrintSessionClient old;
    ASSERT_TRUE(old.Open(server_.port, "OLD"));
    // OLD's place in the table goes to OTHER.
    ASSERT_EQ(Config({"unmap", "OLD"}).exit, 0);
    // Takes the slot that OLD had. A log line that looked the title up by its slot would now name
    // OTHER for an association that was opened as OLD.
    ASSERT_EQ(Config({"map", "OTHER", "Palisandervox"}).exit, 0);
    HangUp("configuration reloaded");
    // Taken after the reload, so that only lines of the requests sent next are searched for either
    // title.
    const size_t seen = server_.Log().size();
    ASSERT_TRUE(old.Begin());
    for (int i = 0; i < 100 && server_.Log().find("GET成功", seen) == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_NE(server_.Log().find("GET成功 AET:OLD", seen), std::string::npos) << server_.Log();
    EXPECT_EQ(server_.Log().find("AET:OTHER", seen), std::string::npos) << server_.Log();
}

// Under systemd's journal each line carries its priority and no time of ours;
// the problems are warnings, so that `journalctl -p warning` shows exactly them.
TEST(HeadlessLog, UnderTheJournalLinesCarryTheirPriority) {
    ::setenv("JOURNAL_STREAM", "8:12345", 1);
    ServerProcess server;
    server.aeTitle = "JOURNAL";
    // Kept in a variable so that the environment is put back before the assertion can leave the
    // test. The server has taken its copy of the environment at its start, and the servers of
    // later tests must not inherit it.
    const bool started = server.Start();
    ::unsetenv("JOURNAL_STREAM");
    ASSERT_TRUE(started);
    // One accepted and one refused association give the log a line of each priority: 6 for
    // information and 4 for warning, as the journal reads them from the prefix.
    EXPECT_TRUE(PrintSessionClient::Accepted(server.port, "JOURNAL"));
    EXPECT_FALSE(PrintSessionClient::Accepted(server.port, "NOBODY"));
    for (int i = 0; i < 100 && server.Log().find("协商连接拒绝") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::string log = server.Log();
    // Searched at position 0 only, so this must be the very first line of the log, with nothing in
    // front of it.
    EXPECT_EQ(log.rfind("<6>当前状态：<启动成功>\n", 0), 0u) << log;
    EXPECT_NE(log.find("\n<6>listening on TCP port " + std::to_string(server.port) + " on every address for the AE titles JOURNAL; configuration "),
              std::string::npos) << log;
    EXPECT_NE(log.find("\n<6>the built-in printer Palisandervox writes each film as a PDF file into " + (server.dir / "prints").string() + "\n"),
              std::string::npos) << "where its films go: " << log;
    EXPECT_NE(log.find("\n<6>协商连接成功 AET:JOURNAL\n"), std::string::npos) << log;
    EXPECT_NE(log.find("\n<4>协商连接拒绝(未知的AE) called NOBODY"), std::string::npos) << log;
    // A time in front of a line would begin with a bracket and the century, so this short text is
    // enough to find one.
    EXPECT_EQ(log.find("[20"), std::string::npos) << "no timestamp of ours: " << log;
    ::kill(server.pid, SIGTERM);
    ::waitpid(server.pid, nullptr, 0);
    EXPECT_NE(server.Log().find("\n<6>stopping on SIGTERM"), std::string::npos) << server.Log();
    server.pid = -1;
}

// A listening address the host lacks is refused by `config listen`; put in
// the file by hand, the reload keeps the listeners the service had and says
// so at error priority, where `journalctl -p err` shows it.
TEST(ListenAddress, AnAddressTheHostLacksNeverTakesTheServiceOffTheAir) {
    ::setenv("JOURNAL_STREAM", "8:12345", 1);
    ServerProcess server;
    server.aeTitle = "TYPO";
    const bool started = server.Start();
    ::unsetenv("JOURNAL_STREAM");
    ASSERT_TRUE(started);
    const std::string dir = server.dir.string();
    const Outcome refused = Velmora({"config", "--config-dir", dir, "listen", "192.0.2.77"});  // TEST-NET-1: no host has it
    EXPECT_EQ(refused.exit, 1);
    EXPECT_NE((refused.out + refused.err).find("this host has no address 192.0.2.77"), std::string::npos) << refused.err;
    EXPECT_EQ(FileBytes(server.dir / "PrintScpAccess.txt").find("192.0.2.77"), std::string::npos) << "nothing written";
    // Written to the file but not yet in force, because nothing reloads the service in between.
    // That is why the log further down still speaks of every address and not of 127.0.0.1.
    const Outcome taken = Velmora({"config", "--config-dir", dir, "listen", "127.0.0.1"});
    EXPECT_EQ(taken.exit, 0) << "an address the host has is taken: " << taken.err;

    // Replaces the whole file, going round the check that the command has just made. The reload
    // has to withstand what an editor can write.
    std::ofstream(server.dir / "PrintScpAccess.txt") << "listen 192.0.2.77\n";
    const size_t seen = server.Log().size();
    ::kill(server.pid, SIGHUP);
    for (int i = 0; i < 100 && server.Log().find("configuration reloaded", seen) == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::string log = server.Log().substr(seen);
    EXPECT_NE(log.find("<3>cannot listen on TCP port " + std::to_string(server.port) + " on 192.0.2.77"), std::string::npos) << log;
    EXPECT_NE(log.find("still listening on TCP port " + std::to_string(server.port) + " on every address"), std::string::npos) << log;
    // A log line could claim that the service still listens; a real association proves it.
    EXPECT_TRUE(PrintSessionClient::Accepted(server.port, "TYPO")) << "the old listeners answer";
    ::kill(server.pid, SIGTERM);
    ::waitpid(server.pid, nullptr, 0);
    server.pid = -1;
}

TEST_F(Reload, AFileThatCannotBeUsedKeepsTheRunningTableAndIsLeftAlone) {
    const fs::path file = server_.dir / "PrintScpConfig.ini";
    const std::string damaged = FileBytes(file) + "\n";  // an editor's newline
    std::ofstream(file, std::ios::binary) << damaged;
    // Waits for the refusal and not for success, so a reload that took the damaged file would fail
    // here.
    HangUp("was not reloaded");
    EXPECT_NE(server_.Log().find("615 bytes"), std::string::npos) << server_.Log();
    EXPECT_TRUE(PrintSessionClient::Accepted(server_.port, "OLD")) << "the mappings stay as they were";
    EXPECT_TRUE(PrintSessionClient::Accepted(server_.port, "FIRST"));
    EXPECT_EQ(FileBytes(file), damaged) << "the file is left for the administrator to mend";
    // A reload makes no copy. Only a command that is about to replace the file does so, and here
    // the administrator still has the original.
    for (const auto& entry : fs::directory_iterator(server_.dir)) EXPECT_NE(entry.path().extension(), ".bak");

    fs::remove(file);
    // The same text as above; HangUp searches only what is logged after its signal, so the first
    // refusal cannot satisfy it.
    HangUp("was not reloaded");
    EXPECT_TRUE(PrintSessionClient::Accepted(server_.port, "OLD")) << "a missing file changes nothing either";
}

TEST_F(Reload, AChangedPortMovesTheListenerAndAPortInUseKeepsTheOldOne) {
    PrintSessionClient old;
    // Opened on the old port, to show further down that closing a listener does not end the
    // associations it has accepted.
    ASSERT_TRUE(old.Open(server_.port, "OLD"));

    const int newPort = FreePort();
    ASSERT_EQ(Config({"port", std::to_string(newPort)}).exit, 0);
    HangUp("now listening on port " + std::to_string(newPort));
    EXPECT_TRUE(PrintSessionClient::Accepted(newPort, "FIRST"));
    // A negative result means that the connection was refused: the service has moved and does not
    // listen on both ports.
    EXPECT_LT(Connect(server_.port), 0) << "the old port is closed";
    EXPECT_TRUE(old.Begin() && old.Finish()) << "the association of the old port goes on";

    // A port another program holds: the listener stays where it is.
    const int taken = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = LoopbackAddress(0);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(taken, 1), 0);
    socklen_t length = sizeof address;
    ::getsockname(taken, reinterpret_cast<sockaddr*>(&address), &length);
    // The command accepts the port, since it only writes the file; that the port is taken comes
    // out when the service tries to listen on it at the reload.
    ASSERT_EQ(Config({"port", std::to_string(ntohs(address.sin_port))}).exit, 0);
    HangUp("still listening on " + std::to_string(newPort));
    EXPECT_TRUE(PrintSessionClient::Accepted(newPort, "FIRST"));
    ::close(taken);
}

// A self-signed certificate and key valid only between these offsets from now (seconds).
void WriteCertificate(const fs::path& certificate, const fs::path& key, long from, long to) {
    // Makes a new key on each call, so the certificate and the key file always belong together.
    // Both files are overwritten if they exist, which the tests use to mend what an earlier case
    // spoiled.
    EVP_PKEY* k = EVP_EC_gen("P-256");
    X509* x = X509_new();
    // The version field counts from zero, so 2 stands for X.509 version 3.
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
    // Offsets from now, negative ones in the past: -60 and 86400 give a certificate valid since a
    // minute ago and for one more day.
    X509_gmtime_adj(X509_getm_notBefore(x), from);
    X509_gmtime_adj(X509_getm_notAfter(x), to);
    X509_set_pubkey(x, k);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(x), "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    // Issuer and subject are the same name, and the key signs itself. The signature covers the
    // fields set above, so signing has to be the last step; a field changed later would make it
    // invalid.
    X509_set_issuer_name(x, X509_get_subject_name(x));
    X509_sign(x, k, EVP_sha256());
    FILE* f = std::fopen(certificate.c_str(), "w");
    PEM_write_X509(f, x);
    std::fclose(f);
    f = std::fopen(key.c_str(), "w");
    PEM_write_PrivateKey(f, k, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(f);
    // Opening an existing file for writing leaves its mode alone. Setting the mode here therefore
    // also takes back the read permission for others that a case before may have added, which the
    // service would refuse.
    fs::permissions(key, fs::perms::owner_read | fs::perms::owner_write);
    X509_free(x);
    EVP_PKEY_free(k);
}

// Security settings that cannot be honoured are never replaced by weaker
// ones: the start fails, and a reload keeps the ways in as they were.
class SecureStart : public ::testing::Test {
protected:
    // Prepares the folder with a good certificate but does not start the server: each test first
    // writes its own settings and then starts it as it needs.
    void SetUp() override {
        server_.aeTitle = "SECURE";
        server_.Prepare();
        tlsPort_ = FreePort();
        WriteCertificate(server_.dir / "server.crt", server_.dir / "server.key", -60, 86400);
    }
    void WriteAccess(const std::string& lines) {
        // Replaces the whole file, so the lines passed in are all the access settings there are.
        std::ofstream(server_.dir / "PrintScpAccess.txt") << lines;
    }
    std::string TlsLines() const {
        // The file names carry no folder; the certificate and the key lie beside the settings, in
        // the server's own folder.
        return "tls-port " + std::to_string(tlsPort_) + "\ntls-cert server.crt\ntls-key server.key\n";
    }
    // For starts that are expected to fail: it runs the server until it ends and gives its output.
    // One that starts after all is ended after 20 seconds and gives -1, so it cannot pass for a
    // refusal with exit 1.
    Outcome StartHeadless() {
        Limits limits;
        limits.aliveSeconds = 20;
        return Velmora({"--headless", "--config-dir", server_.dir.string()}, limits);
    }
    ServerProcess server_;
    int tlsPort_ = 0;
};

// A start that fails says why, from what the system answered: the port in
// use, or below 1024 without the right to bind it.
TEST_F(SecureStart, AFailedStartNamesItsReason) {
    // The test holds the server's own port, on all addresses, for as long as the start takes.
    const int held = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = LoopbackAddress(server_.port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(::bind(held, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(held, 1), 0);
    const Outcome inUse = StartHeadless();
    ::close(held);
    EXPECT_EQ(inUse.exit, 1);
    EXPECT_NE(inUse.out.find("port " + std::to_string(server_.port) + " is in use by another program"), std::string::npos)
        << inUse.out;
    if (::geteuid() != 0) return;  // the rest asks for a user without the right to low ports
    ASSERT_EQ(Velmora({"config", "--config-dir", server_.dir.string(), "port", "1000"}).exit, 0);
    // Everything is handed to nobody, so that the start does not stumble over a file it may not
    // read. What remains to fail is the binding of port 1000.
    for (const auto& entry : fs::recursive_directory_iterator(server_.dir)) ::chown(entry.path().c_str(), 65534, 65534);
    ::chown(server_.dir.c_str(), 65534, 65534);
    Limits nobody;
    nobody.asNobody = true;
    nobody.aliveSeconds = 20;
    const Outcome low = Velmora({"--headless", "--config-dir", server_.dir.string()}, nobody);
    EXPECT_EQ(low.exit, 1);
    EXPECT_NE(low.out.find("port 1000 is below 1024, which needs root or the CAP_NET_BIND_SERVICE capability"),
              std::string::npos) << low.out;
}

TEST_F(SecureStart, TlsThatCannotBeSetUpIsAFailedStartNeverThePlainPort) {
    // One way to spoil the setup: the settings, what is done to the files after they are written,
    // and the text the start must give as its reason.
    struct Case {
        const char* what;
        std::string access;
        std::function<void(const fs::path&)> spoil;
        const char* said;
    };
    const std::vector<Case> cases = {
        {"the key readable by everyone", TlsLines() + "plain off\n",
         [](const fs::path& d) { fs::permissions(d / "server.key", fs::perms::others_read, fs::perm_options::add); }, "chmod 600"},
        {"the certificate missing", TlsLines() + "plain off\n", [](const fs::path& d) { fs::remove(d / "server.crt"); },
         "cannot use the certificate"},
        {"the client CA missing (mutual TLS)", TlsLines() + "tls-ca clients-ca.pem\nplain off\n", [](const fs::path&) {},
         "cannot use the CA certificates"},
        {"the client CA missing, the plain port on as well", TlsLines() + "tls-ca clients-ca.pem\n", [](const fs::path&) {},
         "cannot use the CA certificates"},
        {"plain off and no TLS at all", "plain off\n", [](const fs::path&) {}, "启动失败"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new pair for each case, because the case before may have removed the certificate or
        // opened the key to others.
        WriteCertificate(server_.dir / "server.crt", server_.dir / "server.key", -60, 86400);
        WriteAccess(c.access);
        // Runs last, on files that would work; each failure is therefore caused by the one thing
        // the case names.
        c.spoil(server_.dir);
        const Outcome o = StartHeadless();
        EXPECT_EQ(o.exit, 1) << o.out << o.err;
        // The status line has to report the failed start, and no line may report a success, not
        // even for a moment. In the case with the plain port on as well, this shows that the start
        // did not fall back to it.
        EXPECT_NE(o.out.find("当前状态：<启动失败"), std::string::npos) << o.out;
        EXPECT_NE(o.out.find(c.said), std::string::npos) << o.out;
        EXPECT_EQ(o.out.find("启动成功"), std::string::npos) << o.out;
    }
}

TEST_F(SecureStart, ACertificateOutOfItsDatesIsUsedWithAWarning) {
    // The validity spans are set against today: two days ago to yesterday, tomorrow to the day
    // after, and until ten days from now, which falls within the month in which a warning is due.
    const struct {
        const char* what;
        long from, to;
        const char* said;
    } cases[] = {{"expired", -2 * 86400, -86400, "the server certificate expired on"},
                 {"not valid yet", 86400, 2 * 86400, "the server certificate is not valid before"},
                 {"expiring within a month", -60, 10 * 86400, "the server certificate expires on"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteCertificate(server_.dir / "server.crt", server_.dir / "server.key", c.from, c.to);
        WriteAccess(TlsLines() + "plain off\n");
        // Launch has to wait for the TLS port, because with plain off the plain port never
        // answers.
        server_.readyPort = tlsPort_;
        ASSERT_TRUE(server_.Launch());
        EXPECT_NE(server_.Log().find(c.said), std::string::npos) << server_.Log();
        EXPECT_LT(Connect(server_.port), 0) << "TLS only, as asked";
        ::kill(server_.pid, SIGTERM);
        ::waitpid(server_.pid, nullptr, 0);
        server_.pid = -1;
    }
}

TEST_F(SecureStart, AReloadThatCannotSetUpTlsKeepsTheListenersAsTheyWere) {
    WriteAccess(TlsLines() + "plain off\n");
    server_.readyPort = tlsPort_;
    ASSERT_TRUE(server_.Launch());
    ASSERT_LT(Connect(server_.port), 0) << "TLS only";
    // A change of the access settings tells of the running service, asked on its control socket.
    const Outcome listen = Velmora({"config", "--config-dir", server_.dir.string(), "listen", "all"});
    EXPECT_EQ(listen.exit, 0) << listen.err;
    EXPECT_NE(listen.out.find("is running: run \"systemctl reload velmora\""),
              std::string::npos) << listen.out;
    // A renewed key that anyone may read, and the plain port asked for again.
    fs::permissions(server_.dir / "server.key", fs::perms::others_read, fs::perm_options::add);
    // Asks for the plain port together with a key that will be refused. Taking over only the half
    // that works would open the plain port while TLS fails; the reload must take neither change.
    WriteAccess(TlsLines() + "plain on\n");
    const size_t seen = server_.Log().size();
    ::kill(server_.pid, SIGHUP);
    for (int i = 0; i < 100 && server_.Log().find("configuration reloaded", seen) == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::string log = server_.Log().substr(seen);
    EXPECT_NE(log.find("DICOM TLS cannot be set up"), std::string::npos) << log;
    EXPECT_NE(log.find("stay as they were"), std::string::npos) << log;
    // The port is only connected to, without a TLS handshake: what is asked is whether its
    // listener outlived the reload.
    const int tls = Connect(tlsPort_);
    EXPECT_GE(tls, 0) << "the TLS port still listens";
    if (tls >= 0) ::close(tls);
    // The plain port stays closed although the file now asks for it, because the listeners are
    // changed together or not at all.
    EXPECT_LT(Connect(server_.port), 0) << "and still alone";
}

TEST(AccessFile, AllowLinesForATitleNoMappingHasAreReportedAtLoad) {
    ServerProcess server;
    server.aeTitle = "CT1";
    server.Prepare();
    // Two lines that differ only in their title: CT1 is mapped and CT9 is not. The check below
    // that CT1 is not named shows that the warning picks out the right one.
    std::ofstream(server.dir / "PrintScpAccess.txt") << "allow CT1 MODALITY\nallow CT9 MODALITY\n";
    ASSERT_TRUE(server.Launch());
    const std::string log = server.Log();
    EXPECT_NE(log.find("\"CT9\" name an AE title no mapping has"), std::string::npos) << log;
    EXPECT_EQ(log.find("\"CT1\" name"), std::string::npos) << log;
}

// Taking off an AE title's last caller never opens it to everyone unasked.
TEST_F(ConfigCommand, DenyingTheLastCallerNeedsOpen) {
    ASSERT_EQ(Config({"map", "CT2", "Palisandervox"}).exit, 0);
    // One caller given by its AE title and one by an address range, so that after the first deny
    // the list still holds the range.
    ASSERT_EQ(Config({"allow", "CT2", "MODALITY1", "10.0.0.0/8"}).exit, 0);
    EXPECT_EQ(Config({"deny", "CT2", "MODALITY1"}).exit, 0) << "another caller stays";
    const auto access = dir_.path() / "PrintScpAccess.txt";
    const std::string before = FileBytes(access);
    // With the range gone the list would be empty, and a title without callers is open to anyone,
    // as show says with "callers: anyone". Taking a caller off would then let more callers in, so
    // the command asks for --open.
    const Outcome refused = Config({"deny", "CT2", "10.0.0.0/8"});
    EXPECT_EQ(refused.exit, 1);
    EXPECT_NE(refused.err.find("--open"), std::string::npos) << refused.err;
    EXPECT_EQ(FileBytes(access), before) << "the list stays";
    const Outcome opened = Config({"deny", "CT2", "10.0.0.0/8", "--open"});
    EXPECT_EQ(opened.exit, 0) << opened.err;
    EXPECT_NE(opened.out.find("open to everyone"), std::string::npos) << opened.out;
    // The line for the title is gone altogether and not left behind with an empty list.
    EXPECT_EQ(FileBytes(access).find("allow CT2"), std::string::npos);
}

}  // namespace
