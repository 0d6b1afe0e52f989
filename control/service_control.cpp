#include "service_control.h"

#include <cerrno>
#include <cstring>
#include <memory>

#include <netdb.h>
#include <sys/socket.h>

#include "access_options.h"
#include "palisandervox.h"
#include "printer.h"
#include "socket_io.h"

namespace velmora {

namespace {

// Whether something accepts connections on the port of this machine.
bool AcceptsLocally(const std::string& port) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo("127.0.0.1", port.c_str(), &hints, &found) != 0) return false;
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, ::freeaddrinfo);
    vx::Socket probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    return probe.get() >= 0 && ::connect(probe.get(), found->ai_addr, found->ai_addrlen) == 0;
}

}  // namespace

std::string PortText() {
    PrinterTableWriteGuard guard;  // a consistent copy while the window thread may write
    const PrinterTable& t = *GetPrinterInfoList();
    return std::string(t.portText, strnlen(t.portText, sizeof t.portText));
}

int TryBindPort(const std::string& port) { return TryListenPort(port.c_str()); }

bool PortHeld(const std::string& port) {
    const int error = TryBindPort(port);
    // Without the right to bind a low port, only a connection can tell.
    return error == EADDRINUSE || (error == EACCES && AcceptsLocally(port));
}

std::optional<bool> StartService(ServiceState& state) {
    if (state.serviceRunning.load() != 0) return std::nullopt;
    // A start that failed leaves the service started until it is paused,
    // so that a second start does not retry behind the user's back.
    state.serviceRunning = 1;
    // TLS only where the administrator turned the plain port off; without
    // TLS that is no port at all, never the plain one.
    const AccessOptions& access = AppliedAccessOptions();
    if (!access.plainPort && access.tlsPort.empty()) return false;
    return StartListener(access.plainPort ? PortText().c_str() : "") == 0;
}

void StopService(ServiceState& state) {
    if (state.serviceRunning.exchange(0) != 1) return;
    StopListener();
}

void SetPrintFoldersBeside(const std::string& directory) {
    vx::SetPrintDirectory(directory);
    SetSpoolDirectory(SpoolFolderBeside(directory).c_str());
}

std::filesystem::path SpoolFolderBeside(const std::string& directory) { return std::filesystem::path(directory) / "spool"; }

ServiceState::~ServiceState() {
    StopService(*this);
    EndService();
}

}  // namespace velmora
