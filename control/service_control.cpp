#include "service_control.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "access_options.h"
#include "config_file.h"
#include "palisandervox.h"
#include "printer.h"

namespace velmora {

std::string PortText() {
    PrinterTableWriteGuard guard;  // a consistent copy while the window thread may write
    const PrinterTable& t = *GetPrinterInfoList();
    return FieldText(t.portText, sizeof t.portText);
}

int TryBindPort(const std::string& port) { return TryListenPort(port.c_str()); }

bool PortHeld(const std::string& port) { return TryBindPort(port) == EADDRINUSE; }

std::optional<bool> StartService(ServiceState& state) {
    if (state.serviceRunning.load() != 0) return std::nullopt;
    // A start that failed leaves the service started until it is paused,
    // so that a second start does not retry behind the user's back.
    state.serviceRunning = 1;
    // TLS only where the administrator turned the plain port off; without
    // TLS that is no port at all, never the plain one.
    const AccessOptions& access = AppliedAccessOptions();
    state.startPort = access.plainPort ? PortText() : access.tlsPort;
    if (!access.plainPort && access.tlsPort.empty()) {
        state.startError = kNoWayIn;
        return false;
    }
    state.startError = StartListener(access.plainPort ? PortText().c_str() : "");
    // Which of the two ports failed is not told: a TLS port that binds alone names it.
    if (state.startError && access.plainPort && !access.tlsPort.empty() && TryBindPort(PortText()) == 0)
        state.startPort = access.tlsPort;
    return state.startError == 0;
}

std::string StartFailureReason(const ServiceState& state) {
    const std::string port = "port " + state.startPort;
    switch (state.startError) {
    case 0: return {};
    case kNoWayIn: return "\"plain off\" asks for DICOM TLS only, and no TLS port is set up";
    case EADDRINUSE: return port + " is in use by another program";
    case EACCES:
        return std::atoi(state.startPort.c_str()) < 1024
                   ? port + " is below 1024, which needs root or the CAP_NET_BIND_SERVICE capability"
                   : "no permission to listen on " + port;
    case EADDRNOTAVAIL: return "this machine has no such listening address";
    case EINVAL: return "\"" + state.startPort + "\" names no port";
    default: return "cannot listen on " + port + ": " + std::strerror(state.startError);
    }
}

void StopService(ServiceState& state) {
    if (state.serviceRunning.exchange(0) != 1) return;
    StopListener();
}

void SetPrintFoldersBeside(const std::string& directory) {
    vx::SetPrintDirectory(directory);
    SetSpoolDirectory(SpoolFolderBeside(directory).c_str());
    SetJobHistoryFolder(directory.c_str());
}

std::filesystem::path SpoolFolderBeside(const std::string& directory) { return std::filesystem::path(directory) / "spool"; }

ServiceState::~ServiceState() {
    StopService(*this);
    EndService();
}

}  // namespace velmora
