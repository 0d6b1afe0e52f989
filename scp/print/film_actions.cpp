// What an administrator does to a film after its answer: prints a kept one
// again, discards one that waits, tries one held aside again. Each is
// written to the film's history, as the service's own changes are.
#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>

#include "job_history.h"
#include "palisandervox.h"
#include "film_request.h"
#include "print_association.h"
#include "film_ledger.h"
#include "print_objects.h"
#include "printer_table.h"
#include "print_spool.h"
#include "spool_files.h"

namespace pvx {
namespace {

// Copies the reason into the caller's buffer, cut by bytes to leave room for the terminator: with
// a size of 8, "no film x" arrives as "no film". An empty reason still writes the terminator, so
// no old text stays in the buffer; a null buffer or a size below 1 is left alone.
void Say(const std::string& text, char* why, int32_t size) {
    if (!why || size <= 0) return;
    const size_t n = std::min(text.size(), size_t(size) - 1);
    std::memcpy(why, text.data(), n);
    why[n] = '\0';
}

// Puts a copy of a kept film's document into the spool under a new name and opens a new job for
// it. Returns that job's id, or 0 when a step before the ledger fails.
int64_t Reprint(int64_t id, const std::string& printer, int copies, std::string& why) {
    const std::optional<KeptFilm> kept = FindKeptFilm(id);
    if (!kept) {
        why = "no job " + std::to_string(id) + " in the history";
        return 0;
    }
    if (kept->document.empty()) {
        why = "the film of job " + std::to_string(id) + " is no longer kept";
        return 0;
    }
    vx::SpooledJob header;
    const auto pdf = vx::ReadSpooledDocument(kept->folder, kept->document, &header);
    if (!pdf) {
        why = "the kept film of job " + std::to_string(id) + " cannot be read";
        return 0;
    }
    // An empty name keeps the printer stored with the film. The check below covers that one too,
    // since its AE titles may have changed since it printed.
    if (!printer.empty()) header.printer = printer;
    if (!PrinterConfigured(header.printer)) {
        why = "no AE title prints on \"" + header.printer + "\"";
        return 0;
    }
    // Zero or less keeps the film's own count; with a maximum of 10, a request for 25 becomes 10.
    if (copies > 0) header.settings.copies = std::min(copies, MaxCopies());
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    header.document = FilmDocumentName(local);
    // The pair holds the spool file's name and its lock. The lock stays here while the ledger
    // entries are made, and goes to MoveFilm last.
    auto spooled = KeepInSpool(header.printer, header.document, header.settings, *pdf, why);
    if (!spooled) return 0;
    // A film like any other, in the ledger before the retries may print it.
    JobRecord record = kept->record;
    // The record starts as a copy of the old job's, so it needs a UID of its own: MoveFilm below
    // finds the film by it.
    record.uid = NewUidRoot() + ".1";
    record.printerName = header.printer;
    record.copies = header.settings.copies;
    record.documentName = header.document;
    record.statusInfo = "QUEUED";
    const int64_t reprint = OpenFilm(record, {}, 0, spooled->first, id, FilmState::InSpool);
    // These two need the id OpenFilm has just returned.
    KeepFilmDocument(reprint, SpoolFolder(), spooled->first);
    KeepPicturesOf(reprint, id);
    FilmChange change;
    change.spoolFile = spooled->first;
    change.printer = header.printer;
    change.lock = std::move(spooled->second);
    change.line = {FilmReprinted, uint32_t(reprint), "job " + std::to_string(id) + " on " + header.printer, nullptr, 0};
    MoveFilm(record.uid, FilmState::InSpool, std::move(change));
    return reprint;
}

// An empty place is answered apart, because joining an empty name to a path would add a trailing
// separator.
std::filesystem::path Inside(const std::filesystem::path& spool, const std::string& place) {
    return place.empty() ? spool : spool / place;
}

// The folder of the spool the film is in: the spool's own (empty), or
// where it is held aside; nothing when it is in none.
std::optional<std::string> PlaceOf(const std::filesystem::path& spool, const std::string& file) {
    // The spool itself is tried first, so a name present in several places counts as waiting. With
    // the error code a failed lookup does not throw; it reads as not there.
    for (const char* place : {"", vx::kRefusedFolder, vx::kDamagedFolder}) {
        std::error_code error;
        if (std::filesystem::is_regular_file(Inside(spool, place) / file, error)) return std::string(place);
    }
    return std::nullopt;
}

bool Discard(const std::string& file, std::string& why) {
    const std::filesystem::path spool = SpoolFolder();
    // The name's form and the spool folder are checked before any path is built from them.
    const auto place = vx::IsSpooledJobName(file) && !spool.empty() ? PlaceOf(spool, file) : std::nullopt;
    if (!place) {
        why = "no film " + file + " in the spool";
        return false;
    }
    // A film that waits is taken from the retries first: never discarded
    // while it is being handed over.
    const std::optional<vx::SpoolLock> held =
        place->empty() ? std::optional<vx::SpoolLock>(std::in_place, spool, file) : std::nullopt;
    // A film held aside has no lock here and passes. For a waiting one, the lock lasts until the
    // return, covering both the removal and the change of state.
    if (held && !held->held()) {
        why = "the film " + file + " is being handed to its printer now";
        return false;
    }
    const HistoryJob job = HistoryJobOfSpoolFile(file);
    if (!vx::RemoveSpooledJob(Inside(spool, *place), file)) {
        why = "the film " + file + " could not be removed";
        return false;
    }
    // Failed, with the reason it waited for.
    FilmChange change;
    change.line = {FilmDiscarded, uint32_t(job.id), file, nullptr, 0};
    // Where the history gives no UID for the file, the job is derived from the file's name.
    MoveFilm(job.uid.empty() ? JobOfSpooledFilm(file) : job.uid, FilmState::Discarded, std::move(change));
    return true;
}

// Puts a film held aside back among those that wait, and its job back to queued.
bool RetryHeld(const std::string& file, std::string& why) {
    const std::filesystem::path spool = SpoolFolder();
    const auto place = vx::IsSpooledJobName(file) && !spool.empty() ? PlaceOf(spool, file) : std::nullopt;
    // Three outcomes: no place means the film was not found, an empty one that it already waits,
    // and a folder's name that it can be moved back.
    if (!place || place->empty()) {
        why = place ? "the film " + file + " waits in the spool already" : "no film " + file + " held aside";
        return false;
    }
    vx::SpooledJob header;
    // Read before the move, so that an unreadable film stays where it is held. The header also
    // gives the printer for the change below.
    if (!vx::ReadSpooledDocument(Inside(spool, *place), file, &header)) {
        why = "the film " + file + " cannot be read";
        return false;
    }
    if (!vx::MoveSpooledJobBack(spool, file, place->c_str())) {
        why = "the film " + file + " could not be put back in the spool";
        return false;
    }
    const HistoryJob job = HistoryJobOfSpoolFile(file);
    FilmChange change;
    change.info = "QUEUED";
    change.spoolFile = file;
    change.printer = header.printer;
    change.line = {FilmRetried, uint32_t(job.id), file, nullptr, 0};
    MoveFilm(job.uid, FilmState::InSpool, std::move(change));
    return true;
}

}  // namespace
}  // namespace pvx

// Returns the new job's id, or 0 with the reason in `why`. A null or empty printer means the
// film's own.
PALISANDERVOX_API int64_t ReprintFilm(int64_t jobId, const char* printer, int32_t copies, char* why, int32_t whySize) {
    std::string reason;
    const int64_t id = pvx::Reprint(jobId, printer ? printer : "", copies, reason);
    pvx::Say(reason, why, whySize);
    return id;
}

PALISANDERVOX_API int32_t DiscardFilm(const char* file, char* why, int32_t whySize) {
    std::string reason;
    const bool done = pvx::Discard(file ? file : "", reason);
    // Called on success too: the reason is then empty and clears the caller's buffer.
    pvx::Say(reason, why, whySize);
    return done ? 1 : 0;
}

PALISANDERVOX_API int32_t RetryHeldFilm(const char* file, char* why, int32_t whySize) {
    std::string reason;
    const bool done = pvx::RetryHeld(file ? file : "", reason);
    pvx::Say(reason, why, whySize);
    return done ? 1 : 0;
}
