// Printing a context's picture as one framed page of one job on a named
// printer, with the orientation or the paper set for the job.
#include "printer_output.h"

#include "lumbra.h"

namespace lumbra {

int32_t ApplyPrinterOrientation(const char* printerName, vx::PrinterDevice* printer, int16_t orientation) {
    if (!printerName || !printer || !vx::PrinterPtr(vx::OpenPrinter(printerName))) return 0;
    if (orientation != int16_t(vx::Orientation::Portrait) && orientation != int16_t(vx::Orientation::Landscape))
        return 0;
    const auto wanted = vx::Orientation(orientation);
    if (vx::CurrentOrientation(*printer) == wanted) return 1;  // already right: the context is not reset
    return vx::SetOrientation(*printer, wanted) ? 1 : 0;
}

}  // namespace lumbra

namespace {

// The page: the printable area white and framed, the picture fitted,
// centred and smoothed over it. `prepare` sets the job's orientation or paper.
template <typename Prepare>
int32_t PrintFramed(const char* printerName, const char* documentName, const RasterContext* source, int32_t width,
                    int32_t height, Prepare prepare) {
    if (!printerName || !documentName || !source || width == 0 || height == 0) return 0;
    vx::PrinterPtr printer(vx::OpenPrinter(printerName));
    if (!printer || !prepare(*printer)) return 0;
    const vx::DeviceArea area = vx::PrintableArea(*printer);
    if (area.width <= 0 || area.height <= 0) return 0;
    int32_t x, y, w, h;
    if (!GetCenterPosition(area.width, area.height, width, height, &x, &y, &w, &h)) return 0;
    if (!vx::StartJob(*printer, documentName)) return 0;
    int32_t result = vx::FillFramedPage(*printer) ? 1 : 0;
    const RasterSurface* picture = vx::SelectedSurface(source);
    if (!picture || !vx::DrawPicture(*printer, *picture, {0, 0, width, height}, {x, y, x + w, y + h},
                                     vx::ScaleMode::Smooth)) {
        result = 0;
    }
    if (!vx::EndJob(*printer)) result = 0;
    return result;
}

}  // namespace

LUMBRA_API int32_t DcPrinter(const char* printerName, const char* documentName, const RasterContext* source,
                             int32_t width, int32_t height, int16_t orientation) {
    return PrintFramed(printerName, documentName, source, width, height, [&](vx::PrinterDevice& printer) {
        return lumbra::ApplyPrinterOrientation(printerName, &printer, orientation) == 1;
    });
}

LUMBRA_API int32_t SetPrinterPaper(vx::PrinterDevice* printer, const char* printerName, int16_t paper) {
    if (paper != int16_t(vx::Paper::A3) && paper != int16_t(vx::Paper::A4)) return 0;
    if (!printer || !printerName || !vx::PrinterPtr(vx::OpenPrinter(printerName))) return 0;
    vx::SetPaper(*printer, vx::Paper(paper));
    return 1;
}

LUMBRA_API int32_t DcPrinterEx(const char* printerName, const char* documentName, const RasterContext* source,
                               int32_t width, int32_t height, int16_t paper) {
    return PrintFramed(printerName, documentName, source, width, height, [&](vx::PrinterDevice& printer) {
        SetPrinterPaper(&printer, printerName, paper);  // the job goes on whatever the paper step says
        return true;
    });
}
