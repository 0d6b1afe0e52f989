/*
 * Keeps the one printer table, shared by the library's lookups and the exported functions, behind
 * a reader-writer lock. Lookups hold it shared and return copies, so nothing they return points
 * into the table. GetPrinterInfoList takes no lock, so code using its pointer brackets the access
 * with AcquirePrinterTable and ReleasePrinterTable on one thread. AddPrinterX locks for itself and
 * must not be called between those two.
 */
#include "printer_table.h"

#include <algorithm>
#include <cstring>
#include <shared_mutex>

namespace {

PrinterTable table{};  // zero-filled when the library is loaded
std::shared_mutex tableLock;

// A field filled to its last byte has no NUL, so the scan is bounded by the field's size.
size_t FieldLength(const char* field, size_t size) { return strnlen(field, size); }

}  // namespace

namespace pvx {

int EntriesInUse(const PrinterTable& t) { return std::clamp(t.entryCount, 0, kMaxPrinterEntries); }

std::optional<CalledPrinter> FindCalledPrinter(const uint8_t* calledAeTitle) {
    // A title of "PRINT1" and ten blanks gives length 6; a full 16-byte title has no terminator
    // and gives 16.
    const uint8_t* end = std::find_if(calledAeTitle, calledAeTitle + 16, [](uint8_t c) { return c == ' ' || c == 0; });
    const size_t length = size_t(end - calledAeTitle);
    std::shared_lock lock(tableLock);
    for (int i = 0; i < EntriesInUse(table); ++i) {
        const PrinterEntry& e = table.entries[i];
        if (FieldLength(e.aeTitle, sizeof e.aeTitle) == length && std::memcmp(e.aeTitle, calledAeTitle, length) == 0)
            return CalledPrinter{i, e};
    }
    return std::nullopt;
}

std::optional<PrinterEntry> CopyPrinterEntry(int index) {
    std::shared_lock lock(tableLock);
    if (index < 0 || index >= EntriesInUse(table)) return std::nullopt;
    return table.entries[index];
}

}  // namespace pvx

PALISANDERVOX_API PrinterTable* GetPrinterInfoList(void) { return &table; }

PALISANDERVOX_API void AcquirePrinterTable(void) { tableLock.lock(); }

PALISANDERVOX_API void ReleasePrinterTable(void) { tableLock.unlock(); }

PALISANDERVOX_API int32_t AddPrinterX(const char* aeTitle, const char* printerName) {
    if (!aeTitle || !printerName) return 0;
    // Looking one byte past the limit tells a title that is too long from one that just fits.
    const size_t titleLength = strnlen(aeTitle, kMaxAeTitleLength + 1);
    const size_t nameLength = strnlen(printerName, kMaxPrinterNameLength + 1);
    if (titleLength > kMaxAeTitleLength || nameLength > kMaxPrinterNameLength) return 0;
    std::unique_lock lock(tableLock);
    const int used = pvx::EntriesInUse(table);
    for (int i = 0; i < used; ++i) {
        const PrinterEntry& e = table.entries[i];
        if (FieldLength(e.aeTitle, sizeof e.aeTitle) == titleLength &&
            std::memcmp(e.aeTitle, aeTitle, titleLength) == 0)
            return 0;
    }
    if (table.entryCount >= kMaxPrinterEntries) return 0;
    // A negative entryCount gives used = 0, so the first slot is filled and the count becomes 1.
    PrinterEntry& slot = table.entries[used];
    std::memset(&slot, 0, sizeof slot);
    std::memcpy(slot.printerName, printerName, nameLength + 1);
    std::memcpy(slot.aeTitle, aeTitle, titleLength + 1);
    table.entryCount = used + 1;
    return 1;
}
