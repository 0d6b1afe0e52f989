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
    ~ServiceState();  // stops the service if it still runs, and ends every connection
};

// Starts the listener and reports whether it listens; nothing (no new
// report) while the service is already started. A failed start leaves the
// service started until StopService.
std::optional<bool> StartService(ServiceState& state);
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
// Whether a program of this machine listens on the port already.
bool PortHeld(const std::string& port);

}  // namespace velmora
