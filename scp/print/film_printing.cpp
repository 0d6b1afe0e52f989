#include <cstdio>
#include <cstring>
#include <ctime>

#include "lumbra.h"
#include "print_objects.h"
#include "printer.h"
#include "printer_table.h"

namespace pvx {

std::string FilmDocumentName(const std::tm& t) {
    char name[64];
    std::snprintf(name, sizeof name, "Velmora-%d%02d%02d%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec);
    return name;
}

bool PrintFilmPage(Association& a, int printerIndex) {
    FilmCanvas& c = a.canvas;
    // A page printed once is not printed again: a later N-ACTION on the
    // same film box (or on its film session) would only waste film.
    if (c.printed) return false;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const std::string documentName = FilmDocumentName(local);

    const auto entry = CopyPrinterEntry(printerIndex);
    if (!entry) return false;
    const std::string printerName(entry->printerName, strnlen(entry->printerName, sizeof entry->printerName));
    vx::PrinterPtr printer(vx::OpenPrinter(printerName));
    if (!printer) return false;  // the page stays for a later N-ACTION

    const vx::DeviceArea area = vx::PrintableArea(*printer);
    if (!vx::StartJob(*printer, documentName)) return false;
    int32_t x, y, w, h;
    if (c.page.open() && GetCenterPosition(area.width, area.height, c.canvasWidth, c.canvasHeight, &x, &y, &w, &h)) {
        vx::DrawPicture(*printer, *c.page.canvasBitmap, {0, 0, c.canvasWidth, c.canvasHeight}, {x, y, x + w, y + h},
                        vx::ScaleMode::Nearest);
    }
    // A job the printer did not take is not a printed film: the page is kept.
    if (!vx::EndJob(*printer)) return false;
    c.page.Release();
    c.printed = true;
    PostServiceEvent(FilmPrinted, 0);
    return true;
}

}  // namespace pvx
