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

bool PrintFilm(Association& a, FilmBox& box) {
    PrintJob job;
    if (box.returnedPage.open()) {
        job.page = std::move(box.returnedPage);
    } else {
        // The page's share of the memory bound is taken now, so that a film
        // answered Success has the room to be composed.
        const uint64_t bytes = PageBytes(box);
        if (bytes == 0 || !job.pageMemory.Resize(bytes)) return false;
        // The film goes to the worker; the film box keeps its image boxes, empty.
        job.film.layout = box.layout;
        job.film.request = box.request;
        for (ImageBox& imageBox : box.imageBoxes) job.film.imageBoxes.push_back({imageBox.uid, std::move(imageBox.image)});
    }
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    job.printerName = a.printerName;
    job.documentName = FilmDocumentName(local);
    job.filmBox = box.serial;
    job.asRequested = a.filmAsRequested;
    job.request = box.request;
    job.request.copies = a.objects.session ? a.objects.session->copies : 1;
    job.handOff = a.printing;
    job.print = a.printing->events.BeginPrint();
    box.printed = true;
    ReleasePixels(a);
    SubmitPrintJob(std::move(job));
    return true;
}

void TakeBackUnprintedPage(Association& a) {
    std::lock_guard guard(a.printing->lock);
    if (!a.printing->returned) return;
    if (a.objects.session) {
        for (FilmBox& box : a.objects.session->filmBoxes) {
            if (box.serial == a.printing->returned->filmBox && box.printed && !box.returnedPage.open()) {
                box.returnedPage = std::move(a.printing->returned->page);
                box.printed = false;
            }
        }
    }
    a.printing->returned.reset();
}

}  // namespace pvx
