#include <cstdio>
#include <ctime>

#include "print_objects.h"
#include "print_worker.h"

namespace pvx {

std::string FilmDocumentName(const std::tm& t) {
    char name[64];
    std::snprintf(name, sizeof name, "Velmora-%d%02d%02d%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec);
    return name;
}

bool PrintFilmPage(Association& a) {
    FilmCanvas& c = a.canvas;
    // A page printed once is not printed again: a later N-ACTION on the
    // same film box (or on its film session) would only waste film.
    if (c.printed) return false;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);

    PrintJob job;
    job.printerName = a.printerName;
    job.documentName = FilmDocumentName(local);
    job.page = std::move(c.page);
    job.width = c.canvasWidth;
    job.height = c.canvasHeight;
    job.filmBox = c.filmBox;
    job.asRequested = a.filmAsRequested;
    job.request = c.request;
    job.request.copies = a.sessionCopies;
    job.handOff = a.printing;
    job.print = a.printing->events.BeginPrint();
    c.printed = true;
    ReleasePixels(a);
    SubmitPrintJob(std::move(job));
    return true;
}

void TakeBackUnprintedPage(Association& a) {
    FilmCanvas& c = a.canvas;
    std::lock_guard guard(a.printing->lock);
    if (!a.printing->returned) return;
    if (a.printing->returned->filmBox == c.filmBox && c.printed && !c.page.open()) {
        c.page = std::move(a.printing->returned->page);
        c.printed = false;
    }
    a.printing->returned.reset();
}

}  // namespace pvx
