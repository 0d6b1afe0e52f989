/*
 * Keeps counts of service events and writes them, with values asked for at that moment, as a page
 * in Prometheus' text format. CountServiceEvent adds to atomic counters, so events can be counted
 * while MetricsText reads them. The counters live in memory and begin at zero with each start of
 * the process. MetricsText reads its values one after another rather than as one snapshot, so
 * figures on the same page may be a moment apart.
 */
#include "web_metrics.h"

#include <array>
#include <atomic>
#include <cctype>
#include <ctime>
#include <set>

#include "build_version.h"
#include "config_file.h"
#include "job_list.h"
#include "palisandervox.h"
#include "service_control.h"
#include "spool_files.h"

namespace velmora {
namespace {

// Refusals since the start, by reason.
enum Reason { UnknownTitle, CallerNotAllowed, AssociationOther, RequestStatus, TlsHandshake, PeerLimit, Memory, kReasons };
// Indexed by Reason, so a new reason needs its name at the same position; one left out would be a
// null pointer that MetricsText turns into a string.
constexpr std::array<const char*, kReasons> kReasonNames = {
    "unknown_called_ae_title", "caller_not_allowed", "association_rejected", "request_refused",
    "tls_handshake_failed",    "peer_connection_limit", "image_memory"};
std::array<std::atomic<uint64_t>, kReasons> refusals{};
std::atomic<uint64_t> associations{0};  // accepted since the start
std::atomic<uint64_t> filmsRefused{0};  // N-ACTIONs answered with a failure: no film was taken
// When the process started, as Prometheus' process collectors say it.
const std::time_t started = std::time(nullptr);

// A label value as a code: lower case, words joined by "_" ("in the spool" is in_the_spool).
std::string Code(const std::string& text) {
    std::string code;
    // tolower gets the byte as unsigned, since a negative char would be undefined there.
    // Characters other than spaces are at most lowered, so the caller still escapes the result.
    for (const char c : text) code += c == ' ' ? '_' : char(std::tolower(static_cast<unsigned char>(c)));
    return code;
}

// Called once for a metric, before its samples, as the format wants the HELP and TYPE lines ahead
// of them.
void Metric(std::string& out, const char* name, const char* type, const char* help) {
    out += "# HELP " + std::string(name) + " " + help + "\n# TYPE " + name + " " + type + "\n";
}

}  // namespace

void CountServiceEvent(uint16_t code, uint32_t value) {
    switch (code) {
    case AssociationRejected:
        // The value is the reason of the rejection: 7 counts as unknown_called_ae_title, 3 as
        // caller_not_allowed and anything else as association_rejected.
        ++refusals[value == 7 ? UnknownTitle : value == 3 ? CallerNotAllowed : AssociationOther];
        break;
    case RequestRefused: {
        ++refusals[RequestStatus];
        // An N-ACTION that failed (a warning such as 0xB603 took no film either, but refused none).
        const uint16_t status = uint16_t(value >> 16), command = uint16_t(value);
        // The status is in the upper half of the value and the command in the lower: 0x01100130
        // gives status 0x0110 for command 0x0130 and counts as a refused film, while 0xB6030130
        // counts only as a refused request.
        if (command == 0x0130 && (status & 0xF000) != 0xB000) ++filmsRefused;
        break;
    }
    case AssociationAccepted: ++associations; break;
    case TlsHandshakeFailed: ++refusals[TlsHandshake]; break;
    case PeerOverBound: ++refusals[PeerLimit]; break;
    case PduRefusedForMemory: ++refusals[Memory]; break;
    default: break;
    }
}

std::string MetricLabel(const std::string& value) {
    std::string out;
    for (const char c : value) {
        // The backslash goes in front of a character that is still added below, while a newline is
        // replaced as a whole, since a raw one would end the sample's line. The text a"b becomes
        // a\"b.
        if (c == '\\' || c == '"') out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out;
}

std::string MetricsText() {
    std::string out;
    Metric(out, "velmora_up", "gauge", "1 while the service listens.");
    out += "velmora_up " + std::to_string(ListeningSocket() >= 0 ? 1 : 0) + "\n";
    Metric(out, "velmora_build_info", "gauge", "The build that runs, by version; always 1.");
    out += "velmora_build_info{version=\"" + MetricLabel(BuildVersion()) + "\"} 1\n";
    Metric(out, "process_start_time_seconds", "gauge", "Start time of the process since the Unix epoch in seconds.");
    out += "process_start_time_seconds " + std::to_string(started) + "\n";
    Metric(out, "velmora_films_total", "counter", "Films since the start, by result: printed, failed after they were taken, refused by their N-ACTION.");
    out += "velmora_films_total{result=\"printed\"} " + std::to_string(FilmsEnded(1)) + "\n";
    out += "velmora_films_total{result=\"failed\"} " + std::to_string(FilmsEnded(0)) + "\n";
    out += "velmora_films_total{result=\"refused\"} " + std::to_string(filmsRefused.load()) + "\n";
    Metric(out, "velmora_associations_total", "counter", "DICOM associations accepted since the start.");
    out += "velmora_associations_total " + std::to_string(associations.load()) + "\n";
    Metric(out, "velmora_films", "gauge", "Films in the history (kept a year), by status.");
    for (const auto& [status, count] : CountJobsByStatus())
        out += "velmora_films{status=\"" + MetricLabel(Code(status)) + "\"} " + std::to_string(count) + "\n";
    Metric(out, "velmora_history_writes_failed_total", "counter",
           "Writes to the films' history that failed since the start (films print all the same).");
    out += "velmora_history_writes_failed_total " + std::to_string(FilmHistoryWritesFailed()) + "\n";
    Metric(out, "velmora_associations_open", "gauge", "DICOM associations open now.");
    out += "velmora_associations_open " + std::to_string(AssociationsOpen()) + "\n";
    Metric(out, "velmora_connections_open", "gauge", "Connections served now, associated or not.");
    out += "velmora_connections_open " + std::to_string(ConnectionsServed()) + "\n";
    Metric(out, "velmora_refusals_total", "counter", "Associations, requests and connections refused since the start, by reason.");
    // Reasons that have not occurred are written with 0, so their series exist from the first
    // reading.
    for (size_t i = 0; i < kReasons; ++i)
        out += "velmora_refusals_total{reason=\"" + std::string(kReasonNames[i]) + "\"} " + std::to_string(refusals[i].load()) + "\n";
    const std::filesystem::path spool = SpoolFolderBeside(ConfigDirectory());
    Metric(out, "velmora_spool_films", "gauge", "Films in the spool: waiting for their printer, or held aside.");
    out += "velmora_spool_films{place=\"waiting\"} " + std::to_string(vx::ListSpooledJobs(spool).size()) + "\n";
    for (const char* aside : {vx::kRefusedFolder, vx::kDamagedFolder})
        out += "velmora_spool_films{place=\"" + std::string(aside) + "\"} " +
               std::to_string(vx::ListHeldAside(spool, aside).size()) + "\n";
    Metric(out, "velmora_printer_up", "gauge", "1 when a printer of the configuration is NORMAL, else 0.");
    // A set, because several AE titles may share a printer and the format allows a label set only
    // once per metric.
    std::set<std::string> printers;
    {
        // The guard covers only the copying of the names. It is released before the printers are
        // asked below, so the table is not held during those calls.
        PrinterTableWriteGuard guard;
        const PrinterTable& t = *GetPrinterInfoList();
        for (int i = 0; i < EntryCount(t); ++i) printers.insert(EntryPrinter(t.entries[i]));
    }
    for (const std::string& printer : printers)
        out += "velmora_printer_up{printer=\"" + MetricLabel(printer) + "\"} " +
               std::to_string(DescribePrinterCondition(printer.c_str(), nullptr, 0, nullptr, 0)) + "\n";
    Metric(out, "velmora_image_memory_bytes", "gauge", "Memory the associations hold for pages and images.");
    out += "velmora_image_memory_bytes " + std::to_string(ImageMemoryHeld()) + "\n";
    Metric(out, "velmora_image_memory_bound_bytes", "gauge", "The bound on that memory.");
    out += "velmora_image_memory_bound_bytes " + std::to_string(ImageMemoryBound()) + "\n";
    return out;
}

}  // namespace velmora
