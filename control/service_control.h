// Starting and pausing the service, as the window and the headless mode do it.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace velmora {

// The flag the main window keeps for the service: started (1) or paused (0).
struct ServiceState {
    std::atomic<uint8_t> serviceRunning{0};
    // Why the last start failed: an errno value of the listener, kNoWayIn
    // where "plain off" leaves no port; 0 when it did not fail.
    int startError = 0;
    std::string startPort;  // the port that start tried
    ~ServiceState();  // stops the service if it still runs, and ends every connection
};

// Starts the listener and reports whether it listens; nothing (no new
// report) while the service is already started. A failed start leaves the
// service started until StopService.
std::optional<bool> StartService(ServiceState& state);
inline constexpr int kNoWayIn = -1;
// Why the last start failed, for the log: the port in use, a port below
// 1024 without the right to bind it, an address this machine does not
// have, or the system's reason; empty when it did not fail.
std::string StartFailureReason(const ServiceState& state);
// Stops the listener; associations being served go on.
void StopService(ServiceState& state);
// Films go beside the configuration: the built-in printer's prints/ and
// the spool/ of films kept for a later try.
void SetPrintFoldersBeside(const std::string& directory);
std::filesystem::path SpoolFolderBeside(const std::string& directory);

// The port text of the live table.
std::string PortText();
// 0 when a listener could bind the port text now, else the reason (an
// errno value; EINVAL for a text that names no port).
int TryBindPort(const std::string& port);
// Whether a program of this machine listens on the port already (a bind
// fails as in use; nothing connects to it).
bool PortHeld(const std::string& port);

}  // namespace velmora
