#include <cstdio>
#include <ctime>
#include <string>

#include "palisandervox.h"
#include "print_objects.h"
#include "film_ledger.h"
#include "print_spool.h"
#include "print_worker.h"

namespace pvx {

std::string FilmDocumentName(const std::tm& t) {
    char name[64];
    std::snprintf(name, sizeof name, "Velmora-%d%02d%02d%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec);
    return name;
}

std::string LocalTimeText() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

namespace {

// A film box printed already prints again from the document its film was
// kept with, as a new job: what it printed before, whatever its images
// have become since. kStatusSuccess, or the status that refuses it.
uint16_t TakeKeptFilm(PrintJob& job, int64_t historyId, std::string& why) {
    const std::optional<KeptFilm> kept = historyId > 0 ? FindKeptFilm(historyId) : std::nullopt;
    if (!kept || kept->document.empty() || !SpoolConfigured()) {
        why = "its film is no longer kept to be printed again";
        return kStatusPrintQueueFull;
    }
    auto pdf = vx::ReadSpooledDocument(kept->folder, kept->document);
    if (!pdf) {
        why = "its kept film cannot be read";
        return kStatusPrintQueueFull;
    }
    if (!job.documentMemory.Resize(pdf->size())) return kStatusImageMemoryFull;
    job.document = std::move(*pdf);
    auto spooled = KeepInSpool(job.printerName, job.documentName, vx::SettingsOf(*job.printer), job.document, why);
    if (!spooled) return kStatusPrintQueueFull;
    job.spooled = spooled->first;
    job.spoolLock = std::move(spooled->second);
    return kStatusSuccess;
}

}  // namespace

uint16_t PrintFilm(Request& r, PrintSession& s, FilmBox& box) {
    PrintJob job;
    job.printerName = r.association().accepted().printerName;
    job.asRequested = s.filmAsRequested;
    job.request = box.request;
    job.request.copies = s.objects.session ? s.objects.session->copies : 1;
    // The page is composed no finer than its printer prints, and its share
    // of the memory bound is taken now, so that a film answered Success has
    // the room to be composed.
    OpenJobPrinter(job);
    const vx::DeviceArea area = job.printer ? vx::PrintableArea(*job.printer) : vx::DeviceArea{};
    box.printableWidth = area.width;
    box.printableHeight = area.height;
    box.printerDpi = area.dpi;
    const uint16_t done = ReducesARequestedSize(box) ? kStatusImageDemagnified : kStatusSuccess;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    job.documentName = FilmDocumentName(local);
    // A second N-ACTION on a film printed already is a new job of the same film.
    const bool again = box.printed;
    if (again) {
        std::string why;
        if (const uint16_t taken = TakeKeptFilm(job, box.historyId, why); taken != kStatusSuccess) {
            if (!why.empty())
                s.printing->events.Post(FilmNotKept, FileNotWritten, JobLineText(box.historyId, "printed again: " + why));
            return taken;
        }
    } else if (box.returnedPage.open()) {
        job.page = std::move(box.returnedPage);
    } else {
        const uint64_t bytes = PageBytes(box);
        if (bytes == 0) return kStatusPrintQueueFull;
        if (!job.pageMemory.Resize(bytes)) return kStatusImageMemoryFull;
    }
    // Who printed what, for the audit trail: one line per film accepted, with
    // the copies that print (one where the printer's defaults hold).
    const int copies = job.asRequested ? job.request.copies : 1;
    job.filmBox = box.serial;
    job.handOff = s.printing;
    // Its print job, pending from now; the SCU hears of it once answered.
    const AssociationHandle& association = r.association();
    const std::string jobUid = job.jobUid = s.objects.NewUid();
    JobRecord record;
    record.uid = jobUid;
    record.aeTitle = association.accepted().aeTitle;
    record.printerName = job.printerName;
    record.originator = association.accepted().callingAeTitle;
    if (s.objects.session) {
        record.priority = s.objects.session->priority;
        record.filmSessionLabel = s.objects.session->label;
        record.characterSet = s.objects.session->characterSet;
    }
    char date[16], time[16];
    std::strftime(date, sizeof date, "%Y%m%d", &local);
    std::strftime(time, sizeof time, "%H%M%S", &local);
    record.creationDate = date;
    record.creationTime = time;
    record.peer = association.accepted().peer;
    record.copies = copies;
    record.documentName = job.documentName;
    // A film accepted: its print job opened, its document kept for a
    // reprint, and its audit line with the job's ID.
    const auto accepted = [&] {
        job.historyId = OpenFilm(std::move(record), r.heldAssociation(), PrintJobContext(association), job.spooled,
                                 again ? box.historyId : 0);
        if (again) KeepPicturesOf(job.historyId, box.historyId);
        if (!again) box.historyId = job.historyId;  // what a later N-ACTION prints again
        if (!job.spooled.empty()) {
            KeepFilmDocument(job.historyId, SpoolFolder(), job.spooled);
        } else if (!job.document.empty()) {
            KeepFilmDocument(job.historyId, {"", job.printerName, job.documentName, {}, vx::SettingsOf(*job.printer)},
                             job.document);
        }
        const std::string name = job.historyId > 0 ? std::to_string(job.historyId) + " (" + job.documentName + ")"
                                                   : job.documentName;
        s.printing->events.Post(FilmAudit, uint32_t(copies),
                                association.accepted().peer + ", job " + name + ", 1 page, " + std::to_string(copies) +
                                    (copies == 1 ? " copy" : " copies"));
    };
    // The page is composed here, before the answer, wherever the film goes
    // then: a film that cannot be composed whole is refused, and the film
    // box keeps its images.
    std::string why;
    if (!again && !job.page.open() && !ComposePage(box, job.asRequested, job.page, std::move(job.pageMemory), &why)) {
        if (!why.empty()) s.printing->events.Post(FilmNotComposed, 0, association.accepted().aeTitle + ": " + why);
        return kStatusPrintQueueFull;
    }
    if (again) {
        // Kept in the spool already: its worker hands it over.
        accepted();
        job.print = s.printing->events.BeginPrint();
        SubmitPrintJob(std::move(job));
    } else if (SpoolConfigured()) {
        // The answer waits until the film is on disk: a Success is a film
        // that comes out, whatever happens to this process after it.
        std::string error;
        if (!KeepBeforePrinting(job, error)) {
            // The spool cannot keep it (a full disk, say): printed now if its
            // printer takes it, else refused, and the film box keeps its images.
            const uint64_t print = s.printing->events.BeginPrint();
            std::string printerError;
            if (job.document.empty() || !HandOverNow(job, printerError)) {
                // The spool's own reason first ("No space left on device", say).
                s.printing->events.EndPrint(print, FilmNotKept, FileNotWritten,
                                            "spool: " + error + (printerError.empty() ? "" : "; printer: " + printerError));
                return kStatusPrintQueueFull;
            }
            accepted();
            FilmChange change;
            change.line = {FilmPrinted, job.printedValue, JobLineText(job.historyId), s.printing, print};
            change.historyId = job.historyId;
            change.pictures = &job.pictures;
            MoveFilmHandedOver(jobUid, vx::HandedOverJob(*job.printer), std::move(change));
        } else {
            accepted();
            job.print = s.printing->events.BeginPrint();
            SubmitPrintJob(std::move(job));
        }
    } else {
        // The worker prints it behind the answer: the images printed over
        // the page go with it.
        TakeOwnPictures(box, job.page);
        accepted();
        job.print = s.printing->events.BeginPrint();
        SubmitPrintJob(std::move(job));
    }
    s.newJobs.push_back(jobUid);
    // Printed (or kept): the film box keeps its image boxes, empty.
    for (ImageBox& imageBox : box.imageBoxes) imageBox.image = {};
    box.printed = true;
    s.pixels.Release();
    return done;
}

void TakeBackUnprintedPage(PrintSession& s) {
    std::lock_guard guard(s.printing->lock);
    if (!s.printing->returned) return;
    if (s.objects.session) {
        for (FilmBox& box : s.objects.session->filmBoxes) {
            if (box.serial == s.printing->returned->filmBox && box.printed && !box.returnedPage.open()) {
                box.returnedPage = std::move(s.printing->returned->page);
                box.printed = false;
            }
        }
    }
    s.printing->returned.reset();
}

}  // namespace pvx
