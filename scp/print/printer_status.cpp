// Printer: N-GET of its status.
#include <cstdio>
#include <iterator>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>

#include "dimse_elements.h"
#include "palisandervox.h"
#include "print_objects.h"
#include "printer.h"
#include "printer_table.h"
#include "message_writer.h"
#include "print_attributes.h"

namespace pvx {
namespace {

using namespace printer_tags;
constexpr uint32_t kAttributes[] = {printerStatus, printerStatusInfo, printerName};

// Asked of the print system at most this often per printer: an SCU that
// polls the printer between films costs no round trip to CUPS each time.
constexpr auto kConditionLifetime = std::chrono::seconds(2);

// What was last asked of each printer, and when.
struct Known {
    PrinterCondition condition;
    std::chrono::steady_clock::time_point when;
};
std::mutex knownLock;
std::map<std::string, Known>& known = *new std::map<std::string, Known>;

}  // namespace

PrinterCondition ConditionOf(const vx::PrinterState& state) {
    if (!state.found) return {"FAILURE", "PRINTER DOWN"};
    // The first reason the printer gives that DICOM has a term for; an
    // "-error" (or a stopped printer) is a failure, anything else a warning.
    static constexpr struct { const char* keyword; const char* info; } kTerms[] = {
        {"media-empty", "SUPPLY EMPTY"}, {"media-needed", "SUPPLY EMPTY"}, {"media-low", "SUPPLY LOW"},
        {"media-jam", "PAPER JAM"},      {"toner-empty", "TONER EMPTY"},   {"marker-supply-empty", "TONER EMPTY"},
        {"toner-low", "TONER LOW"},      {"marker-supply-low", "TONER LOW"}, {"door-open", "COVER OPEN"},
        {"cover-open", "COVER OPEN"},    {"offline", "PRINTER OFFLINE"},   {"shutdown", "PRINTER DOWN"},
        // CUPS's backend cannot reach the device (switched off, unplugged,
        // its address gone): films handed over wait in the queue.
        {"connecting-to-device", "PRINTER OFFLINE"},
    };
    for (const std::string& reason : state.reasons) {
        for (const auto& term : kTerms) {
            if (reason.rfind(term.keyword, 0) != 0) continue;
            const bool error = state.stopped || reason.ends_with("-error") || reason.starts_with("offline") ||
                               reason.starts_with("shutdown");
            return {error ? "FAILURE" : "WARNING", term.info};
        }
    }
    // Stopped (cupsdisable), or refusing new jobs (cupsreject): no film comes out.
    if (state.stopped || !state.accepting) return {"FAILURE", "PRINTER DOWN"};
    // CUPS's backends say that they cannot reach the device (switched off,
    // unplugged, its address gone) only in the printer's message, and keep
    // the job waiting: these are their words (as the scheduler runs them, in
    // English).
    static constexpr const char* kOutOfReach[] = {"The printer may not exist or is unavailable",
                                                  "The printer is not responding", "The printer is unreachable",
                                                  "Unable to locate printer"};
    for (const char* words : kOutOfReach)
        if (state.message.rfind(words, 0) == 0) return {"WARNING", "PRINTER OFFLINE"};
    for (const std::string& reason : state.reasons)
        if (reason.ends_with("-error")) return {"FAILURE", "PRINTER DOWN"};
    for (const std::string& reason : state.reasons)
        if (reason.ends_with("-warning")) return {"WARNING", "NORMAL"};
    return {};
}

bool HoldsFilms(const PrinterCondition& printer) {
    return printer.status == "FAILURE" || printer.info == "PRINTER OFFLINE";
}

PrinterCondition ConditionOfPrinter(const std::string& printerName) {
    {
        std::lock_guard guard(knownLock);
        const auto it = known.find(printerName);
        if (it != known.end() && std::chrono::steady_clock::now() - it->second.when < kConditionLifetime)
            return it->second.condition;
    }
    return RefreshConditionOfPrinter(printerName);
}

PrinterCondition RefreshConditionOfPrinter(const std::string& printerName) {
    const vx::PrinterState state = vx::QueryPrinterState(printerName);
    const PrinterCondition condition = ConditionOf(state);
    std::lock_guard guard(knownLock);
    if (known.size() > 64) known.clear();  // printers come and go with the configuration
    // A change of a printer's condition is a line of its own, whether or not
    // an SCU hears of it: the first look at a printer says only a problem.
    const auto last = known.find(printerName);
    const bool wasNormal = last == known.end() || last->second.condition.status == "NORMAL";
    if (condition.status != "NORMAL" &&
        (last == known.end() || last->second.condition.status != condition.status || last->second.condition.info != condition.info))
        PostServiceEvent(PrinterNotNormal, condition.status == "FAILURE" ? 3 : 2,
                         printerName + ": " + condition.info + (state.message.empty() ? "" : ": " + state.message));
    else if (condition.status == "NORMAL" && !wasNormal)
        PostServiceEvent(PrinterNormalAgain, 1, printerName);
    known[printerName] = {condition, std::chrono::steady_clock::now()};
    return condition;
}

Answer GetPrinter(Request& r, PrintSession& s) {
    if (AddressedInstance(r) != kPrinterInstanceUid) return Answered(kStatusNoSuchInstance);
    bool wanted[std::size(kAttributes)];
    const bool allKnown = AskedAttributes(r.command(), kAttributes, wanted);
    const PrinterCondition condition = ConditionOfPrinter(r.association().accepted().printerName);
    vx::ByteWriter out(r.response());
    BeginPdu(out, r.command().contextId, kLastDataSetFragment);
    if (wanted[0]) PutPaddedText(out, printerStatus, condition.status);
    if (wanted[1]) PutPaddedText(out, printerStatusInfo, condition.info);
    if (wanted[2]) PutPaddedText(out, printerName, PrinterNameValue(r.association().accepted().printerName));
    s.printing->events.Post(PrinterStatusSent, uint32_t(r.association().accepted().printerIndex), r.association().accepted().aeTitle);
    return {allKnown ? kStatusSuccess : kStatusAttributeListError, {}, FinishPdu(out)};
}

}  // namespace pvx

PALISANDERVOX_API int32_t DescribePrinterCondition(const char* printer, char* status, int32_t statusSize, char* info,
                                                   int32_t infoSize) {
    const pvx::PrinterCondition condition = pvx::ConditionOfPrinter(printer ? printer : "");
    if (status && statusSize > 0) std::snprintf(status, size_t(statusSize), "%s", condition.status.c_str());
    if (info && infoSize > 0) std::snprintf(info, size_t(infoSize), "%s", condition.info.c_str());
    return condition.status == "NORMAL" ? 1 : 0;
}
