// Printers of the machine: the CUPS destinations, and one built-in printer
// that writes each job as a PDF file, so that printing works out of the box
// on a machine without printers. Our stand-in for the operating system's
// printer contexts and print jobs.
//
// A printer is opened by name; its printable area is measured in device
// pixels (the default media minus its margins, at the default resolution).
// A job has a name and one page. Pictures are placed on the page at their
// own pixel size and scaled by the page description (a PDF), so the film
// is never resampled here. A CUPS job is handed to CUPS through libcups;
// the built-in printer writes prints/<document name>.pdf.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "job_settings.h"
#include "raster.h"

#define VX_PRINTING_API __attribute__((visibility("default")))

namespace vx {

// Name of the built-in printer; a CUPS destination of the same name comes first.
inline constexpr char kBuiltInPrinter[] = "Palisandervox";

struct PrinterList {
    std::vector<std::string> names;  // CUPS destinations in CUPS's order, then the built-in printer
    bool cupsReachable = true;       // false when the CUPS scheduler could not be asked
};
VX_PRINTING_API PrinterList ListPrinters();

// Where the built-in printer writes: <directory>/prints/. By default the program's directory.
VX_PRINTING_API void SetPrintDirectory(const std::string& directory);
VX_PRINTING_API std::string PrintDirectory();

enum class Orientation { Portrait = 1, Landscape = 2 };
enum class Paper { A3 = 8, A4 = 9 };

struct PrinterDevice;

struct DeviceArea {
    int32_t width = 0;  // printable area in device pixels
    int32_t height = 0;
    int32_t dpi = 0;    // device pixels per inch on the paper
};

// What the print system says of a printer now: CUPS's printer-state and
// printer-state-reasons keywords; for the built-in printer, whether its
// folder takes files.
struct PrinterState {
    bool found = false;
    bool stopped = false;                // CUPS: stopped; built-in: its folder cannot be written
    std::vector<std::string> reasons;    // e.g. "media-empty-error"; "none" left out
    bool accepting = true;               // CUPS: printer-is-accepting-jobs (false: cupsreject)
    std::string message;                 // CUPS: printer-state-message while it prints (its backend's word)
};
VX_PRINTING_API PrinterState QueryPrinterState(const std::string& name);

// Opens a printer by name; null when no printer has that name.
VX_PRINTING_API PrinterDevice* OpenPrinter(const std::string& name);
// The built-in printer itself, whatever CUPS has (nothing asked of CUPS).
VX_PRINTING_API PrinterDevice* OpenBuiltInPrinter();
VX_PRINTING_API void ClosePrinter(PrinterDevice* device);
struct PrinterCloser {
    void operator()(PrinterDevice* d) const { ClosePrinter(d); }
};
using PrinterPtr = std::unique_ptr<PrinterDevice, PrinterCloser>;

VX_PRINTING_API DeviceArea PrintableArea(const PrinterDevice& device);

// What a printer prints on when nothing else is asked, for the operator.
struct PrinterDefaults {
    std::string media;            // its PWG keyword; empty when the printer names none (A4 is taken)
    double widthMm = 0, heightMm = 0;  // the printable area, portrait
    int dpi = 0;
    bool builtIn = false;
    bool answered = false;        // CUPS described the printer (always true for the built-in one)
};
VX_PRINTING_API PrinterDefaults DescribePrinter(const PrinterDevice& device);
VX_PRINTING_API Orientation CurrentOrientation(const PrinterDevice& device);
// Settings for the next job; each change resets the device (counted, for tests).
VX_PRINTING_API bool SetOrientation(PrinterDevice& device, Orientation orientation);
VX_PRINTING_API bool SetPaper(PrinterDevice& device, Paper paper);
VX_PRINTING_API int ResetCount(const PrinterDevice& device);
// The media of the next job by its PWG keyword, when the printer has it
// (the built-in printer has the papers of the film size table); false,
// and the media unchanged, otherwise.
VX_PRINTING_API bool SetMediaByName(PrinterDevice& device, const std::string& keyword);
// Whether the printer has the media of that PWG keyword.
VX_PRINTING_API bool HasMedia(const PrinterDevice& device, const std::string& keyword);
// Copies of the next job (a CUPS job attribute; the built-in printer writes one file).
VX_PRINTING_API void SetCopies(PrinterDevice& device, int copies);
// The settings of the next job as they are now, and set again on a
// printer opened later (media it does not have is left at its default).
VX_PRINTING_API JobSettings SettingsOf(const PrinterDevice& device);
VX_PRINTING_API void ApplySettings(PrinterDevice& device, const JobSettings& settings);

// One job of one page: start, draw, end. EndJob is true only when the job
// was handed over whole (to CUPS, or written to its file); a job that was
// not keeps its document, which TakeFinishedDocument hands over (for the spool).
VX_PRINTING_API bool StartJob(PrinterDevice& device, const std::string& documentName);
// The printable area white with a black frame one device pixel wide.
VX_PRINTING_API bool FillFramedPage(PrinterDevice& device);
// The source rectangle of the picture into the target rectangle (device
// pixels from the printable area's corner), smoothed when asked.
VX_PRINTING_API bool DrawPicture(PrinterDevice& device, const RasterSurface& picture, Rect source, Rect target,
                                 ScaleMode mode);
// Whole pixels at a place of fractional device pixels (an image at its size in mm).
VX_PRINTING_API bool DrawPixels(PrinterDevice& device, const PixelRows& pixels, double x, double y, double width,
                                double height, ScaleMode mode);
VX_PRINTING_API bool EndJob(PrinterDevice& device);
// Ends the page and keeps its document without handing it over.
VX_PRINTING_API bool CloseJobDocument(PrinterDevice& device);
VX_PRINTING_API std::vector<uint8_t> TakeFinishedDocument(PrinterDevice& device);
// Hands a document made earlier to the printer as a job of that name.
VX_PRINTING_API bool HandOverDocument(PrinterDevice& device, const std::string& documentName,
                                      const std::vector<uint8_t>& pdf);
// The print system's number of the job last handed over, to follow it
// with QueryJobState; 0 where the job is done once handed over (the
// built-in printer's file is written whole).
VX_PRINTING_API int HandedOverJob(const PrinterDevice& device);
// How a job handed to CUPS goes: waiting in its queue, printing (or its
// printer stopped under it), done, canceled (by someone, with cancel or
// lprm), failed (aborted by the print system), no longer known to CUPS, or
// not known now (the scheduler could not be asked).
enum class JobProgress { Unknown, Waiting, Printing, Done, Canceled, Failed, Gone };
struct JobState {
    JobProgress progress = JobProgress::Unknown;
    std::vector<std::string> reasons;  // job-state-reasons, "none" left out
};
VX_PRINTING_API JobState QueryJobState(int jobId);
// Why the printer last refused a job: CUPS's own message, or why the
// built-in printer's file could not be written; empty when it said nothing.
VX_PRINTING_API std::string FailureReason(const PrinterDevice& device);
// What kind of refusal that was, as the printer's output tells it.
enum class Refusal {
    None,
    NotWritten,      // the built-in printer's file could not be written
    NotTaken,        // the print system did not take the job (away, stopped): it may later
    DocumentRefused  // the print system refused the document itself (its format, size or content) and always will
};
VX_PRINTING_API Refusal LastRefusal(const PrinterDevice& device);

}  // namespace vx
