// Starting and pausing the service: one listener thread accepts connections
// on the configured port and hands each to a connection thread of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>

namespace velmora {

// The flags the main window keeps for the service, and its listener thread.
struct ServiceState {
    std::atomic<uint8_t> serviceRunning{0};
    std::atomic<uint8_t> stopRequested{0};
    std::thread listener;
    ~ServiceState();  // stops the service if it still runs
};

// Process-wide: the listening socket (-1 when there is none) and the result of the last start.
extern std::atomic<int> listenSocket;
extern std::atomic<uint8_t> startSucceeded;

// Starts the listener and reports, once it listens or has failed to, whether
// it started; nothing (no new report) while the service is already running.
std::optional<bool> StartService(ServiceState& state);
// Asks the listener to stop, wakes it by shutting the listening socket down
// and waits for it to end; it closes its socket itself.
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

// The listener's routine: 1 when it ended on request, 0 when setting up
// failed; `started` hears which, as soon as it is known.
int ListenerThread(std::atomic<uint8_t>* stopFlag, std::promise<bool> started);

}  // namespace velmora
