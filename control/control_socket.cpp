/*
 * Serves one-line requests on a Unix socket and, as a client, sends them. ControlServer's
 * constructor takes the path, then starts a thread that handles one connection at a time: it reads
 * the request, asks the kernel who the peer is, and hands the callback only an administrator's
 * request. AskService is the other half: it adds Caller() after a tab, ends its sending side and
 * reads until the server closes. FindRunningService puts a status request to each folder that way
 * until one answers. NoteCaller belongs before any switch of user, because Caller otherwise notes
 * whatever uid the process has at its first use.
 */
#include "control_socket.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace velmora {
namespace {

constexpr size_t kMaxRequest = 16 * 1024;     // a request line, a table's image included
constexpr size_t kMaxAnswer = 1024 * 1024;    // the recent log and a status
constexpr int kPeerSeconds = 5;               // a peer that stalls longer is dropped

// The address of a socket path; false when the path is too long for one.
bool AddressOf(const std::string& path, sockaddr_un& address) {
    // The zeroes also end the path, since the copy below leaves out its terminator.
    address = {};
    address.sun_family = AF_UNIX;
    // One byte must stay free for that terminator: sun_path holds 108 bytes on Linux, so 107 is
    // the longest path taken.
    if (path.empty() || path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size());
    return true;
}

void SetTimeouts(int fd) {
    // A recv or send that waits this long fails, and ReadUntil then gives nothing.
    const timeval limit{kPeerSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

bool SendAll(int fd, const std::string& text) {
    return vx::SendAll(fd, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// The account of that uid, where the system has one: its name and primary group.
struct Account {
    std::string name;
    gid_t group;
};
std::optional<Account> AccountOfUid(uid_t uid) {
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> text(16384);
    // An unknown uid is no error to getpwuid_r: it returns 0 and leaves found null, so both are
    // checked. The entry's strings lie in the local buffer, hence the copy of the name.
    if (::getpwuid_r(uid, &entry, text.data(), text.size(), &found) != 0 || !found) return std::nullopt;
    return Account{found->pw_name, found->pw_gid};
}

}  // namespace

std::optional<std::string> ReadUntil(int fd, char stop, size_t most) {
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        // The peer ended its side: what came so far is the result, even without the stop
        // character, and it may be empty.
        if (n == 0) return text;
        text.append(buffer, size_t(n));
        if (text.size() > most) return std::nullopt;
        // With stop 0 reading goes on to the peer's end, as a many-line answer needs. Bytes behind
        // the stop are dropped, though they counted towards the bound.
        if (stop && text.find(stop) != std::string::npos) return text.substr(0, text.find(stop));
    }
}

namespace {

// Whether something answers at the path.
bool Answers(const std::string& path) {
    sockaddr_un address;
    if (!AddressOf(path, address)) return false;
    vx::Socket probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // Connecting is the whole test. Nothing is sent, so a live server reads an empty request from
    // this probe.
    return probe.valid() && ::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

}  // namespace

std::string ControlSocketPath(const std::string& folder) {
    return (std::filesystem::path(folder) / "control.sock").string();
}

bool AllowedToAdminister(uid_t peerUser, gid_t peerGroup, uid_t serviceUser, gid_t serviceGroup) {
    if (peerUser == 0 || peerUser == serviceUser || peerGroup == serviceGroup) return true;
    // The peer's credentials name a single group, so its further memberships are looked up by
    // account name. A uid without an account has none to find and is refused.
    const auto account = AccountOfUid(peerUser);
    if (!account) return false;
    int count = 64;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    // When the room is too small the call fails and sets count to the number needed: for 100
    // groups the first call asks for 100, and the second one fits.
    if (::getgrouplist(account->name.c_str(), account->group, groups.data(), &count) < 0) {
        groups.resize(size_t(count));
        if (::getgrouplist(account->name.c_str(), account->group, groups.data(), &count) < 0) return false;
    }
    groups.resize(size_t(count));
    for (const gid_t g : groups)
        if (g == serviceGroup) return true;
    return false;
}

ControlServer::ControlServer(const std::string& path, Answer answer) : path_(path), answer_(std::move(answer)) {
    sockaddr_un address;
    if (!AddressOf(path, address)) {
        error_ = "the path " + path + " is too long for a local socket";
        return;
    }
    struct stat existing {};
    // lstat looks at the entry itself, so a symbolic link counts as not a socket and is left
    // alone.
    if (::lstat(path.c_str(), &existing) == 0) {
        // Only a socket that nobody answers on is ours to replace.
        if (!S_ISSOCK(existing.st_mode)) {
            error_ = path + " exists and is not a socket";
            return;
        }
        if (Answers(path)) {
            error_ = "another service answers on " + path;
            return;
        }
        ::unlink(path.c_str());
    }
    // Non-blocking, so that a connection gone between poll and accept cannot hold the thread where
    // the wake-up would not reach it.
    vx::Socket fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    vx::Socket wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    // Until listen is called below, a connect is refused, so nobody gets in before chmod has set
    // the mode.
    if (!fd.valid() || !wake.valid() || ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        error_ = "cannot make " + path + ": " + std::strerror(errno);
        return;
    }
    // The group administers the service: it may connect (the folder decides who reaches it).
    if (::chmod(path.c_str(), 0660) != 0 || ::listen(fd.get(), 8) != 0) {
        error_ = "cannot serve " + path + ": " + std::strerror(errno);
        ::unlink(path.c_str());
        return;
    }
    // The members are filled before the thread starts, because Serve reads them without a lock.
    listening_ = std::move(fd);
    wake_ = std::move(wake);
    thread_ = std::thread(&ControlServer::Serve, this);
}

ControlServer::~ControlServer() {
    // No thread means the constructor gave up; the path may then be another service's, so it must
    // not be removed.
    if (!thread_.joinable()) return;
    const uint64_t one = 1;
    // This makes wake_ readable and ends the poll in Serve. A request in progress is finished
    // first, and join waits for it.
    [[maybe_unused]] const ssize_t written = ::write(wake_.get(), &one, sizeof one);
    thread_.join();
    ::unlink(path_.c_str());
}

void ControlServer::Serve() {
    // Taken once as the thread starts, so a later change of the process's user or group is not
    // seen here.
    const uid_t serviceUser = ::geteuid();
    const gid_t serviceGroup = ::getegid();
    for (;;) {
        pollfd waits[2] = {{listening_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0 && errno != EINTR) return;
        if (waits[1].revents) return;
        if (!(waits[0].revents & POLLIN)) continue;
        // The peer closes at the end of each pass, which tells AskService that the answer is
        // complete.
        vx::Socket peer(::accept4(listening_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!peer.valid()) continue;
        SetTimeouts(peer.get());
        // The request is read whole first, so that a refusal reaches its peer
        // (a socket closed with bytes unread resets the connection instead).
        const auto request = ReadUntil(peer.get(), '\n', kMaxRequest);
        if (!request) continue;
        // The kernel recorded these when the peer connected; the name sent after the tab plays no
        // part in the check.
        ucred credentials{};
        socklen_t size = sizeof credentials;
        if (::getsockopt(peer.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
            !AllowedToAdminister(credentials.uid, credentials.gid, serviceUser, serviceGroup)) {
            SendAll(peer.get(), "refused: only root, the service's user and the members of its group may administer it\n");
            continue;
        }
        SendAll(peer.get(), answer_(*request, credentials.uid));
    }
}

std::optional<std::string> AskService(const std::string& path, const std::string& request, std::string* why) {
    sockaddr_un address;
    const auto fail = [&](const std::string& reason) -> std::optional<std::string> {
        if (why) *why = reason;
        return std::nullopt;
    };
    if (!AddressOf(path, address)) return fail("the path is too long for a local socket");
    vx::Socket fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return fail(std::strerror(errno));
    SetTimeouts(fd.get());
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return fail(std::strerror(errno));
    // The request comes without its newline: "status" asked by root goes out as "status", a tab,
    // "root (uid 0)" and the newline.
    if (!SendAll(fd.get(), request + "\t" + Caller() + "\n")) return fail(std::strerror(errno));
    ::shutdown(fd.get(), SHUT_WR);
    auto answer = ReadUntil(fd.get(), 0, kMaxAnswer);
    if (!answer) return fail("the service did not answer");
    return answer;
}

namespace {

std::string& NotedCaller() {
    static std::string caller;
    return caller;
}

}  // namespace

std::string AccountOf(uid_t uid) {
    const auto account = AccountOfUid(uid);
    return account ? account->name + " (uid " + std::to_string(uid) + ")" : "uid " + std::to_string(uid);
}

void NoteCaller() {
    std::string caller = AccountOf(::getuid());
    const char* sudo = std::getenv("SUDO_USER");
    // SUDO_USER counts only when the real user is root, as others can set it to anything.
    if (::getuid() == 0 && sudo && *sudo) caller += ", sudo by " + std::string(sudo).substr(0, 32);
    NotedCaller() = caller;
}

const std::string& Caller() {
    if (NotedCaller().empty()) NoteCaller();
    return NotedCaller();
}

}  // namespace velmora

namespace velmora {

std::optional<RunningService> FindRunningService(const std::vector<std::string>& folders) {
    for (const std::string& folder : folders) {
        const std::string socket = ControlSocketPath(folder);
        const auto answer = AskService(socket, "status");
        if (!answer) continue;
        // A refusal still proves that a service runs there, so the search ends with it and its
        // words are kept for the user.
        const bool refused = answer->rfind("refused", 0) == 0;
        return RunningService{folder, socket, !refused, refused ? *answer : std::string()};
    }
    return std::nullopt;
}

}  // namespace velmora
