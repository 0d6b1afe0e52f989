// Printer: N-GET of its status.
#include <array>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>

#include "dimse_elements.h"
#include "palisandervox.h"
#include "print_objects.h"
#include "printer.h"
#include "message_writer.h"
#include "print_attributes.h"

namespace pvx {
namespace {

#define PVX_TAG(name, group, element, vr, echo, fallback) Tag(group, element),
// Printer Status, Printer Status Info and Printer Name, in that order.
constexpr std::array kAttributes = {PVX_PRINTER_ATTRIBUTES(PVX_TAG)};
constexpr uint32_t kPrinterStatus = kAttributes[0], kPrinterStatusInfo = kAttributes[1], kPrinterNameTag = kAttributes[2];

// Text padded with a space to even length, as CS and LO values are.
void PutPadded(vx::ByteWriter& out, uint32_t tag, std::string_view text) {
    std::string padded(text);
    if (padded.size() % 2) padded += ' ';
    PutText(out, tag, padded.data(), padded.size());
}

// Asked of the print system at most this often per printer: an SCU that
// polls the printer between films costs no round trip to CUPS each time.
constexpr auto kConditionLifetime = std::chrono::seconds(2);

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
    };
    for (const std::string& reason : state.reasons) {
        for (const auto& term : kTerms) {
            if (reason.rfind(term.keyword, 0) != 0) continue;
            const bool error = state.stopped || reason.ends_with("-error") || reason.starts_with("offline") ||
                               reason.starts_with("shutdown");
            return {error ? "FAILURE" : "WARNING", term.info};
        }
    }
    if (state.stopped) return {"FAILURE", "PRINTER DOWN"};
    for (const std::string& reason : state.reasons)
        if (reason.ends_with("-error")) return {"FAILURE", "PRINTER DOWN"};
    for (const std::string& reason : state.reasons)
        if (reason.ends_with("-warning")) return {"WARNING", "NORMAL"};
    return {};
}

PrinterCondition ConditionOfPrinter(const std::string& printerName) {
    struct Known {
        PrinterCondition condition;
        std::chrono::steady_clock::time_point when;
    };
    static std::mutex lock;
    static std::map<std::string, Known> known;
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard guard(lock);
        const auto it = known.find(printerName);
        if (it != known.end() && now - it->second.when < kConditionLifetime) return it->second.condition;
    }
    const PrinterCondition condition = ConditionOf(vx::QueryPrinterState(printerName));
    std::lock_guard guard(lock);
    if (known.size() > 64) known.clear();  // printers come and go with the configuration
    known[printerName] = {condition, now};
    return condition;
}

Answer GetPrinter(Request& r, PrintSession& s) {
    if (AddressedInstance(r) != kPrinterInstanceUid) return Answered(kStatusNoSuchInstance);
    // Attribute Identifier List: the attributes asked for, all of them when absent or empty.
    const auto list = r.command().attributeIdentifierList.value();
    bool wanted[kAttributes.size()] = {};
    bool unknown = false;
    for (size_t at = 0; at + 4 <= list.size(); at += 4) {
        const uint32_t tag = Tag(uint16_t(list[at] | list[at + 1] << 8), uint16_t(list[at + 2] | list[at + 3] << 8));
        bool known = false;
        for (size_t i = 0; i < kAttributes.size(); ++i)
            if (kAttributes[i] == tag) wanted[i] = known = true;
        unknown = unknown || !known;
    }
    const bool all = list.size() < 4;
    const PrinterCondition condition = ConditionOfPrinter(r.association().accepted().printerName);
    vx::ByteWriter out(r.response());
    BeginPdu(out, r.command().contextId, kLastDataSetFragment);
    if (all || wanted[0]) PutPadded(out, kPrinterStatus, condition.status);
    if (all || wanted[1]) PutPadded(out, kPrinterStatusInfo, condition.info);
    if (all || wanted[2]) PutPadded(out, kPrinterNameTag, kPrinterName);
    s.printing->events.Post(PrinterStatusSent, uint32_t(r.association().accepted().printerIndex), r.association().accepted().aeTitle);
    return {unknown ? kStatusAttributeListError : kStatusSuccess, {}, FinishPdu(out)};
}

}  // namespace pvx
