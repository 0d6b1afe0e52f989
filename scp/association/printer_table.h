// The library's own access to the printer table and the event sink.
#pragma once

#include <optional>
#include <string>

#include "palisandervox.h"

namespace pvx {

// Entries in use, never more than the table holds, whatever entryCount says.
int EntriesInUse(const PrinterTable& table);

// The entry whose AE title equals the called AE title field (16 bytes, ended
// by its first blank or NUL): its position and a copy taken under the same
// lock, which the association keeps whatever later changes the table sees.
struct CalledPrinter {
    int index = -1;
    PrinterEntry entry{};
};
std::optional<CalledPrinter> FindCalledPrinter(const uint8_t* calledAeTitle);

// A copy of entry `index` taken whole, or nothing when it is not in use.
std::optional<PrinterEntry> CopyPrinterEntry(int index);

void PostServiceEvent(uint16_t code, uint32_t value, std::string text = {});

}  // namespace pvx
