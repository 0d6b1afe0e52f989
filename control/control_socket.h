// The running service's local interface: a Unix socket in its folder,
// through which the window and the command line ask it what it is doing
// and tell it what to do, instead of connecting to its DICOM port or
// starting a second server. One request line per connection, one answer.
// Only administrators are served: root, the service's own user, and the
// members of its group (the folder's, which the socket file also keeps).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

#include "socket_io.h"

namespace velmora {

// The socket of the service whose folder this is.
std::string ControlSocketPath(const std::string& folder);
// The folder of the service the package installs.
inline constexpr char kInstalledServiceFolder[] = "/var/lib/velmora";

// Whether a peer of this user and group may administer a service that runs
// as `serviceUser` in group `serviceGroup`.
bool AllowedToAdminister(uid_t peerUser, gid_t peerGroup, uid_t serviceUser, gid_t serviceGroup);

// Serves the socket on a thread of its own while the object lives; each
// request line (without its newline) goes to `answer` with the asker's
// user, and its text is sent back.
class ControlServer {
public:
    using Answer = std::function<std::string(const std::string& request, uid_t from)>;
    // Takes the socket at `path` (a stale one left by a service that died is
    // replaced; a live one is not). `error` says why it could not.
    ControlServer(const std::string& path, Answer answer);
    ~ControlServer();
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;
    bool serving() const { return listening_.valid(); }
    const std::string& error() const { return error_; }

private:
    void Serve();
    std::string path_;
    Answer answer_;
    vx::Socket listening_;
    vx::Socket wake_;
    std::string error_;
    std::thread thread_;
};

// A service that runs on this machine, as the window finds it: the first
// of the folders whose socket answers. `allowed` is false where the
// service refused this user, with its words in `refusal`.
struct RunningService {
    std::string folder;
    std::string socket;
    bool allowed = true;
    std::string refusal;
};
std::optional<RunningService> FindRunningService(const std::vector<std::string>& folders);

// The service's answer to one request; nothing when no service answers at
// `path` (`why` says what happened). The request goes with the person who
// asks (Caller), after a tab.
std::optional<std::string> AskService(const std::string& path, const std::string& request, std::string* why = nullptr);

// Reads a socket until `stop` is met (0: none) or the peer ends its side;
// nothing past `most` bytes or on an error.
std::optional<std::string> ReadUntil(int fd, char stop, size_t most);

// Who runs this program, for the service's audit lines: the account and uid
// it was started as (before any switch to the service's user), and the user
// sudo ran it for ("root (uid 0), sudo by alice"). NoteCaller takes it at
// the start, before anything switches; Caller gives it.
void NoteCaller();
const std::string& Caller();
// "name (uid N)", or "uid N" for an account the system does not name.
std::string AccountOf(uid_t uid);

}  // namespace velmora
