// The service's control socket: who is served, what a stale or a live
// socket means for a second service, and the answers of a running one.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "config_file.h"
#include "control_requests.h"
#include "control_socket.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

TEST(ControlSocket, OnlyAdministratorsMayAdminister) {
    // The last two arguments of the call below are the service's user 4000 and group 4001. Root
    // passes by its user ID, 4000 by being the same user despite group 50, and 4321 by its group
    // alone; the remaining two match none of these.
    const struct { const char* who; uid_t user; gid_t group; bool allowed; } cases[] = {
        {"root", 0, 0, true},
        {"the service's own user", 4000, 50, true},
        {"a member of its group (primary)", 4321, 4001, true},
        {"nobody", 65534, 65534, false},
        {"a user unknown to the system, in no group of the service's", 54321, 54321, false},
    };
    for (const auto& c : cases) EXPECT_EQ(velmora::AllowedToAdminister(c.user, c.group, 4000, 4001), c.allowed) << c.who;
}

TEST(ControlSocket, EachRequestIsAnsweredWithTheAskersUser) {
    TempDir dir;
    const std::string path = velmora::ControlSocketPath(dir.path().string());
    velmora::ControlServer server(path, [](const std::string& request, uid_t from) {
        return request + " from " + std::to_string(from) + "\n";
    });
    ASSERT_TRUE(server.serving()) << server.error();
    // The client adds a tab and the caller's name to the request, and the handler adds the user ID
    // the server passes to it. The expected text thus shows both: what the asker says of itself
    // and what the server found out about its peer.
    EXPECT_EQ(velmora::AskService(path, "status"), "status\t" + velmora::Caller() + " from " + std::to_string(::geteuid()) + "\n")
        << "the request, who asks, and the peer's user";
    struct stat file {};
    ASSERT_EQ(::stat(path.c_str(), &file), 0);
    EXPECT_EQ(file.st_mode & 0777, 0660u) << "its group administers the service too; nobody else";
}

TEST(ControlSocket, AStaleSocketIsReplacedALiveOneAndOtherFilesAreNot) {
    TempDir dir;
    const std::string path = velmora::ControlSocketPath(dir.path().string());
    const auto answer = [](const std::string&, uid_t) { return std::string("ok\n"); };
    {
        velmora::ControlServer first(path, answer);
        ASSERT_TRUE(first.serving());
        // A second server on the same path must notice that the first still answers, and leave the
        // socket file alone. At the end of the block `second` is destroyed before `first`, and the
        // path is gone once both are.
        velmora::ControlServer second(path, answer);
        EXPECT_FALSE(second.serving());
        EXPECT_NE(second.error().find("another service answers"), std::string::npos) << second.error();
        EXPECT_EQ(velmora::AskService(path, "x"), "ok\n") << "the first one still serves";
    }
    EXPECT_FALSE(fs::exists(path)) << "taken away with its service";
    // A socket left by a service that died: bound, never unlinked.
    const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // std::string::copy writes no terminator; the zeroed address and the one byte held back supply
    // it.
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    // bind creates the socket file, and closing the descriptor does not remove it. Nobody listens
    // there any more, so a new service may replace it.
    ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(stale);
    {
        velmora::ControlServer after(path, answer);
        EXPECT_TRUE(after.serving()) << after.error();
    }
    // The service above took its socket away when it ended, so this creates an ordinary file at
    // the same path.
    std::ofstream(path) << "not a socket";
    velmora::ControlServer onAFile(path, answer);
    EXPECT_FALSE(onAFile.serving());
    EXPECT_TRUE(fs::is_regular_file(path)) << "a file that is not a socket stays";
}

TEST(ControlSocket, AUserWhoMayNotAdministerIsRefusedWhateverTheFileAllows) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to ask as nobody";
    TempDir dir;
    // Others may pass through the directory, so the child can reach the socket and the refusal has
    // to come from the server, not from the filesystem.
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
    const std::string path = velmora::ControlSocketPath(dir.path().string());
    // The server answers while this test waits in read, so the counter is touched from outside the
    // test's own flow and is atomic.
    std::atomic<int> served{0};
    velmora::ControlServer server(path, [&](const std::string&, uid_t) {
        ++served;
        return std::string("paused\n");
    });
    ASSERT_TRUE(server.serving());
    ::chmod(path.c_str(), 0666);  // as an administrator might loosen it by mistake
    int answer[2];
    ASSERT_EQ(::pipe(answer), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        // Group before user, since setgid would fail once root is given up.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(2);
        const auto said = velmora::AskService(path, "pause");
        const std::string text = said.value_or("no answer");
        _exit(::write(answer[1], text.data(), text.size()) == ssize_t(text.size()) ? 0 : 3);
    }
    ::close(answer[1]);
    char buffer[512] = {};
    // With the parent's writing end closed, a child that ends without writing makes read return 0
    // instead of waiting forever; the check of n then fails.
    const ssize_t n = ::read(answer[0], buffer, sizeof buffer - 1);
    ::close(answer[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_GT(n, 0);
    // rfind from position 0 tests whether the text begins with "refused".
    EXPECT_EQ(std::string(buffer).rfind("refused", 0), 0u) << "[" << buffer << "]";
    EXPECT_EQ(served.load(), 0) << "the request was never carried out";
}

TEST(ControlRequests, StatusLogAndTheTable) {
    TempDir dir;
    velmora::SetConfigDirectory(dir.path().string());
    ASSERT_TRUE(velmora::LoadConfigFile().loaded);
    velmora::ServiceState state;
    velmora::ControlledService service{state, {}};
    // A fresh state reports itself as paused. "table 00" is valid hex but a single byte, far short
    // of a table, and "status now" shows that extra words make a known request unknown.
    const struct { const char* request; const char* answer; } cases[] = {
        {"status", "paused\n"},
        {"log x", "error: log takes the number of the last line seen\n"},
        {"table 00", "error: not the image of a printer table\n"},
        {"status now", "error: unknown request\n"},
        {"frobnicate", "error: unknown request\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(velmora::AnswerControlRequest(service, c.request, 0), c.answer) << c.request;
    const std::string table = velmora::AnswerControlRequest(service, "table", 0);
    // The answer ends in a newline, which is not part of the hex and is cut off before decoding.
    const auto image = velmora::TableFromHex(table.substr(0, table.size() - 1));
    ASSERT_TRUE(image);
    EXPECT_EQ(velmora::EntryTitle(image->entries[0]), "Palisandervox");
    EXPECT_EQ(velmora::TableHex(*image) + "\n", table) << "the hex goes both ways";
}

}  // namespace
