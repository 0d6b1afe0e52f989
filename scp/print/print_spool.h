// Films a printer did not take, kept in the spool and printed once their
// printer takes them: the library's side of the spool (what goes in, what
// waits for which printer, and waking the retries, spool_retries.cpp).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "spool_files.h"

namespace pvx {

// Writes a film its printer did not take into the spool, through to the
// disk: its file there; nothing (the reason in `error`) when it could not
// be kept, or when there is no spool. The ledger lets the retries take it.
std::optional<std::string> WriteToSpool(const std::string& printer, const std::string& document,
                                        const vx::JobSettings& settings, const std::vector<uint8_t>& pdf,
                                        std::string& error);

// Whether films are kept in a spool before they are printed, and where.
bool SpoolConfigured();
std::filesystem::path SpoolFolder();
// Keeps a film in the spool, written through to the disk, before it is
// printed; its file there, locked (the retries leave it alone) until the
// lock is let go. Nothing, with the reason in `error`, when it cannot be kept.
std::optional<std::pair<std::string, vx::SpoolLock>> KeepInSpool(const std::string& printer,
                                                                 const std::string& document,
                                                                 const vx::JobSettings& settings,
                                                                 const std::vector<uint8_t>& pdf, std::string& error);
// A film kept before printing that its printer did not take now: it waits
// with the others, and the retries are woken.
void LeaveForRetries(const std::string& printer, const std::string& file);
// Removes the file of a film its printer has taken.
void Printed(const std::string& file);

// Whether an AE title of the configuration prints on this printer: the
// spool prints only for those.
bool PrinterConfigured(const std::string& printer);

// Whether films for this printer wait in the spool; known from the
// retries' last look and from this process's own films, so that asking
// reads no file.
bool SpoolHolds(const std::string& printer);

// The retries' side: what waits, as the folder has it now; a film that no
// longer waits; a refusal for good counted (the tries so far); whether a
// film whose printer left the configuration is seen for the first time.
void NoteWaiting(const std::vector<vx::SpooledJob>& jobs);
void ForgetSpooled(const std::string& file);
int RefusedAgain(const std::string& file);
bool FirstSeenWithoutPrinter(const std::string& file);
// The retries wait for a film left to them (Kick), for `wait` to pass
// (negative: no limit), or for their stop.
enum class Woken { Kicked, TimedOut, Stopping };
Woken WaitForRetry(std::chrono::steady_clock::duration wait);
void Kick();
void SetRetriesStopping(bool stopping);

}  // namespace pvx
