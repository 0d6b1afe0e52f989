/*
 * Carries a film from pixels to a finished PDF, then sends that to a CUPS queue or writes it into
 * the built-in printer's prints folder. OpenPrinter picks the destination and the Output that
 * delivers to it. Media and orientation change only while no page is open, because StartJob sizes
 * the page from them. Drawing calls place pictures in device pixels, CloseJobDocument turns the
 * page into bytes, and HandOverDocument delivers them, leaving the reason of a refusal in the
 * device. The print directory and the time of the last failed built-in lookup are shared by all
 * devices, each under its own mutex.
 */
#include "printer.h"
#include "film_sizes.h"
#include "folder_files.h"
#include "whole_file.h"
#include "pdf_page.h"
#include "program_path.h"

#include <cups/cups.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <chrono>
#include <mutex>
#include <optional>

#include <fcntl.h>
#include <unistd.h>

namespace vx {
namespace {

// Sizes in hundredths of a millimetre, as CUPS gives them.
struct Media {
    std::string name;  // the media keyword sent with a CUPS job; empty: the printer's default
    int width = 0, length = 0;
    int left = 0, right = 0, top = 0, bottom = 0;
    int PrintableWidth() const { return width - left - right; }
    int PrintableLength() const { return length - top - bottom; }
};

// Queues that report no media (raw queues, for one) print on A4 without
// margins at 300 dpi, like the built-in printer.
const Media kA4{"iso_a4_210x297mm", 21000, 29700, 0, 0, 0, 0};
const Media kA3{"iso_a3_297x420mm", 29700, 42000, 0, 0, 0, 0};
// Used too for a CUPS destination that states no resolution.
constexpr int kFallbackDpi = 300;

// Guards printDirectory, which any thread may set while another delivers a job.
std::mutex directoryLock;
std::string printDirectory;

// A CUPS destination named as the built-in printer comes first; that CUPS
// has none is asked again at most this often, so that a film's answer does
// not wait for a round trip to the scheduler (2–10 ms) every time.
constexpr auto kBuiltInLookupInterval = std::chrono::seconds(5);
// Guards the time below, empty until OpenPrinter first finds no CUPS destination of the built-in
// printer's name.
std::mutex builtInLookupLock;
std::optional<std::chrono::steady_clock::time_point> builtInNotInCupsAt;

// True only within five seconds of a lookup that found nothing: at 4.9 s the folder is opened
// straight away, at 5 s CUPS is asked again. The steady clock keeps a change of the system time
// from stretching or cutting that interval.
bool BuiltInKnownNotInCups() {
    std::lock_guard guard(builtInLookupLock);
    return builtInNotInCupsAt && std::chrono::steady_clock::now() - *builtInNotInCupsAt < kBuiltInLookupInterval;
}


}  // namespace

// Where a printer's documents go: the built-in printer's folder or a CUPS
// queue. A new kind of output is one more of these, made by OpenPrinter.
class Output {
public:
    // Needed because the device deletes its output through a pointer to this base.
    virtual ~Output() = default;
    // Hands the document over as a job of that name; false, with the
    // device's failure and refusal said, when it was not taken.
    virtual bool Deliver(PrinterDevice& device, const std::string& documentName, const std::vector<uint8_t>& pdf) = 0;
};

// One open printer: its destination, its settings and the job under way. It owns dest and info;
// both stay null for the built-in folder, and a null dest is how the media lookups know that there
// is no CUPS printer to ask.
struct PrinterDevice {
    std::string name;
    bool builtIn = false;
    std::unique_ptr<Output> output;
    cups_dest_t* dest = nullptr;
    cups_dinfo_t* info = nullptr;
    Media media;
    int dpi = kFallbackDpi;
    Orientation orientation = Orientation::Portrait;
    int copies = 1;
    // Raised by each successful SetOrientation and SetPaper, not by SetMediaByName or SetCopies.
    int resets = 0;
    std::string failure;  // why the last job was refused
    Refusal refusal = Refusal::None;  // ... and what kind of refusal it was
    int handedOverJob = 0;  // the print system's number of the last job it took

    // The job under way: its page, and the document once it is written.
    std::string documentName;
    // Set from StartJob to CloseJobDocument; a non-null page is the test for an open job
    // throughout.
    std::unique_ptr<PdfPage> page;
    // Filled by CloseJobDocument; emptied by StartJob, by an EndJob that succeeds, or by
    // TakeFinishedDocument.
    std::vector<uint8_t> pdf;

    ~PrinterDevice() {
        DiscardPage();
        if (info) cupsFreeDestInfo(info);
        if (dest) cupsFreeDests(1, dest);
    }
    void DiscardPage() { page.reset(); }
    // Media as the job's orientation turns it.
    Media Oriented() const {
        if (orientation == Orientation::Portrait) return media;
        // Landscape turns the sheet a quarter, and the margins go round with it: 21000 x 29700
        // with a top margin of 500 becomes 29700 x 21000 with a left margin of 500.
        Media m = media;
        m.width = media.length;
        m.length = media.width;
        m.left = media.top;
        m.right = media.bottom;
        m.top = media.right;
        m.bottom = media.left;
        return m;
    }
    // A point is 1/72 inch, so a pixel at 300 dpi is 0.24 points.
    double PointsPerPixel() const { return 72.0 / dpi; }
};

namespace {

// An inch is 2540 hundredths of a millimetre: A4's width of 21000 at 300 dpi gives 2480.3, rounded
// to 2480 pixels.
int Pixels(int hundredthsOfMm, int dpi) { return int(std::lround(hundredthsOfMm / 2540.0 * dpi)); }
// Not rounded, so that the page keeps its exact size: 21000 gives about 595.28 points.
double Points(int hundredthsOfMm) { return hundredthsOfMm / 2540.0 * 72.0; }

// The default media and resolution of a CUPS destination.
void ReadDefaults(PrinterDevice& d) {
    // A4 gives a size to lay out on even when the destination reports none. The name is cleared so
    // that SubmitToCups sends no media option and the queue uses its own default.
    d.media = kA4;
    d.media.name.clear();
    d.dpi = kFallbackDpi;
    if (ipp_attribute_t* res = cupsFindDestDefault(CUPS_HTTP_DEFAULT, d.dest, d.info, "printer-resolution")) {
        int yres = 0;
        ipp_res_t units = IPP_RES_PER_INCH;
        const int xres = ippGetResolution(res, 0, &yres, &units);
        // Dots per centimetre become dots per inch: 118 gives 299.72, so 300. The horizontal value
        // serves for both axes.
        if (xres > 0) d.dpi = units == IPP_RES_PER_CM ? int(std::lround(xres * 2.54)) : xres;
    }
    ipp_attribute_t* media = cupsFindDestDefault(CUPS_HTTP_DEFAULT, d.dest, d.info, "media");
    const char* keyword = media ? ippGetString(media, 0, nullptr) : nullptr;
    cups_size_t size{};
    // Name and size are taken together or not at all: a keyword without a known size leaves the
    // unnamed A4 in place.
    if (keyword && cupsGetDestMediaByName(CUPS_HTTP_DEFAULT, d.dest, d.info, keyword, CUPS_MEDIA_FLAGS_DEFAULT, &size)) {
        d.media = {keyword, size.width, size.length, size.left, size.right, size.top, size.bottom};
    }
}

// A document name as a file name: no directories, no hidden files, no control characters.
std::string FileName(const std::string& documentName) {
    // Cut to 200 bytes, which leaves room for a number and ".pdf" within the 255 bytes usual for a
    // file name on Linux.
    std::string name = documentName.substr(0, 200);
    for (char& c : name) {
        if (c == '/' || static_cast<unsigned char>(c) < 0x20) c = '_';
    }
    // An empty name becomes "_" and ".." becomes "_..".
    if (name.empty() || name[0] == '.') name.insert(name.begin(), '_');
    return name;
}

// Writes the PDF under a name no other job has: <name>.pdf, else
// <name>-2.pdf, ...; whole and on disk before it counts as printed, as a
// film that leaves the spool for it must be.
bool WriteUniqueFile(const std::vector<uint8_t>& pdf, const std::string& documentName, std::string& failure) {
    if (pdf.empty()) return false;
    // The prints folder is made on the first job. It may not be a symbolic link itself, while the
    // directory above it may be reached through one.
    const FileHandle dir = OpenFolderIn(std::filesystem::path(PrintDirectory()) / "prints", true, failure);
    if (!dir.valid()) return false;
    const std::string base = FileName(documentName);
    for (int n = 1; n < 10000; ++n) {
        const std::string name = n == 1 ? base + ".pdf" : base + "-" + std::to_string(n) + ".pdf";
        // Only a name already taken (EEXIST) moves on to the next number; any other failure, a
        // full disk for one, ends the search. The test reads the errno this call left, so nothing
        // may come between the two lines.
        if (WriteFileWhole(dir.get(), name, {pdf}, failure, Existing::Keep)) return true;
        if (errno != EEXIST) return false;
    }
    return false;
}

// What the print system says of the document itself, so that it would say
// it again on every try; a printer that is away, stopped or not accepting
// jobs, or a refused login, may take the same document later.
bool RefusesDocument(ipp_status_t status) {
    switch (status) {
    case IPP_STATUS_ERROR_REQUEST_ENTITY:
    case IPP_STATUS_ERROR_DOCUMENT_FORMAT_NOT_SUPPORTED:
    case IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES:
    case IPP_STATUS_ERROR_COMPRESSION_NOT_SUPPORTED:
    case IPP_STATUS_ERROR_COMPRESSION_ERROR:
    case IPP_STATUS_ERROR_DOCUMENT_FORMAT_ERROR:
    case IPP_STATUS_ERROR_DOCUMENT_ACCESS:
    case IPP_STATUS_ERROR_DOCUMENT_UNPRINTABLE:
        return true;
    // Any other status is put down to the printer's state, and SubmitToCups answers NotTaken for
    // it.
    default:
        return false;
    }
}

// Sends the document in four steps: create the job, open its document, write the bytes, finish.
// `ok` lets a step run only when those before it succeeded, so that no later call replaces the
// error of the one that failed.
bool SubmitToCups(PrinterDevice& d, const std::string& documentName, const std::vector<uint8_t>& pdf) {
    cups_option_t* options = nullptr;
    int count = 0;
    if (!d.media.name.empty()) count = cupsAddOption("media", d.media.name.c_str(), count, &options);
    // The IPP values: 3 is portrait, 4 is landscape.
    count = cupsAddOption("orientation-requested", d.orientation == Orientation::Portrait ? "3" : "4", count, &options);
    if (d.copies > 1) count = cupsAddOption("copies", std::to_string(d.copies).c_str(), count, &options);
    int jobId = 0;
    bool ok = !pdf.empty() && cupsCreateDestJob(CUPS_HTTP_DEFAULT, d.dest, d.info, &jobId, documentName.c_str(),
                                                count, options) == IPP_STATUS_OK;
    // The final 1 tells CUPS that this is the job's last document.
    ok = ok && cupsStartDestDocument(CUPS_HTTP_DEFAULT, d.dest, d.info, jobId, documentName.c_str(),
                                     CUPS_FORMAT_PDF, 0, nullptr, 1) == HTTP_STATUS_CONTINUE;
    ok = ok && cupsWriteRequestData(CUPS_HTTP_DEFAULT, reinterpret_cast<const char*>(pdf.data()), pdf.size()) ==
                   HTTP_STATUS_CONTINUE;
    ok = ok && cupsFinishDestDocument(CUPS_HTTP_DEFAULT, d.dest, d.info) == IPP_STATUS_OK;
    if (!ok) {
        // The error is read before the job is cancelled, because the cancel is a request of its
        // own and would replace it.
        const char* said = cupsLastErrorString();
        d.failure = said ? said : "";
        d.refusal = RefusesDocument(cupsLastError()) ? Refusal::DocumentRefused : Refusal::NotTaken;
        // A job that was created but never got its whole document must not stay in the queue. The
        // number is still 0 when creating it failed.
        if (jobId > 0) cupsCancelDestJob(CUPS_HTTP_DEFAULT, d.dest, jobId);
    } else {
        d.handedOverJob = jobId;
    }
    cupsFreeOptions(count, options);
    return ok;
}

// Delivers by writing a file. Success leaves handedOverJob at 0, since no print system gave the
// job a number.
class BuiltInFolder final : public Output {
public:
    bool Deliver(PrinterDevice& d, const std::string& documentName, const std::vector<uint8_t>& pdf) override {
        if (WriteUniqueFile(pdf, documentName, d.failure)) return true;
        d.refusal = Refusal::NotWritten;
        return false;
    }
};

// Adds nothing to the result: SubmitToCups sets the failure, the refusal and the job number
// itself.
class CupsQueue final : public Output {
public:
    bool Deliver(PrinterDevice& d, const std::string& documentName, const std::vector<uint8_t>& pdf) override {
        return SubmitToCups(d, documentName, pdf);
    }
};

}  // namespace

// Lists each CUPS destination, an instance as queue/instance, and adds the built-in printer unless
// a destination already has its name. The list is therefore never empty, and a name shared by both
// stands for the CUPS one, as it does in OpenPrinter.
PrinterList ListPrinters() {
    PrinterList list;
    cups_dest_t* dests = nullptr;
    const int count = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
    // No destinations can mean a scheduler without queues or one that did not answer. The last
    // status tells them apart: success codes are numbered below the redirections, errors above.
    list.cupsReachable = count > 0 || cupsLastError() < IPP_STATUS_REDIRECTION_OTHER_SITE;
    bool builtInShadowed = false;
    for (int i = 0; i < count; ++i) {
        std::string name = dests[i].name;
        if (dests[i].instance) name += std::string("/") + dests[i].instance;
        builtInShadowed = builtInShadowed || name == kBuiltInPrinter;
        list.names.push_back(name);
    }
    cupsFreeDests(count, dests);
    if (!builtInShadowed) list.names.push_back(kBuiltInPrinter);
    return list;
}

// An empty directory goes back to the program's own. The built-in printer asks for the directory
// at each delivery, so a change also reaches devices already open.
void SetPrintDirectory(const std::string& directory) {
    std::lock_guard lock(directoryLock);
    printDirectory = directory;
}

// Returns a copy made under the lock, so that a later change cannot touch the string the caller
// holds.
std::string PrintDirectory() {
    std::lock_guard lock(directoryLock);
    return printDirectory.empty() ? vx::ProgramDirectory() : printDirectory;
}

// Splits the name at its first slash: "laser/draft" is queue laser, instance draft. A CUPS
// destination wins even for the built-in printer's name; any other name CUPS does not know gives
// null. The caller owns the device and must give it to ClosePrinter.
PrinterDevice* OpenPrinter(const std::string& name) {
    if (name == kBuiltInPrinter && BuiltInKnownNotInCups()) return OpenBuiltInPrinter();
    auto d = std::make_unique<PrinterDevice>();
    d->name = name;
    const size_t slash = name.find('/');
    const std::string queue = name.substr(0, slash);
    const std::string instance = slash == std::string::npos ? std::string() : name.substr(slash + 1);
    d->dest = queue.empty() ? nullptr
                            : cupsGetNamedDest(CUPS_HTTP_DEFAULT, queue.c_str(), instance.empty() ? nullptr : instance.c_str());
    if (d->dest) {
        d->info = cupsCopyDestInfo(CUPS_HTTP_DEFAULT, d->dest);
        d->output = std::make_unique<CupsQueue>();
        // Reads through dest and info, so both are set before it.
        ReadDefaults(*d);
        return d.release();
    }
    if (name != kBuiltInPrinter) return nullptr;
    {
        // Reached only for the built-in printer's name; other missing printers are not remembered
        // and are looked up each time.
        std::lock_guard guard(builtInLookupLock);
        builtInNotInCupsAt = std::chrono::steady_clock::now();
    }
    return OpenBuiltInPrinter();
}

namespace {

// Asks the scheduler on this machine for the queue's status text. The result is empty when there
// is no answer or no such attribute.
std::string PrinterStateMessage(const std::string& queue) {
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    char uri[HTTP_MAX_URI];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0, "/printers/%s", queue.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "printer-state-message");
    ipp_t* response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");  // frees the request
    std::string message;
    if (ipp_attribute_t* a = response ? ippFindAttribute(response, "printer-state-message", IPP_TAG_TEXT) : nullptr)
        message = ippGetString(a, 0, nullptr) ? ippGetString(a, 0, nullptr) : "";
    ippDelete(response);
    return message;
}

}  // namespace

// Looks the printer up afresh, without an open device and without the five-second memory that
// OpenPrinter uses. A name that is neither a CUPS destination nor the built-in printer leaves
// `found` unset.
PrinterState QueryPrinterState(const std::string& name) {
    PrinterState state;
    const size_t slash = name.find('/');
    const std::string queue = name.substr(0, slash);
    const std::string instance = slash == std::string::npos ? std::string() : name.substr(slash + 1);
    cups_dest_t* dest = queue.empty() ? nullptr
                                      : cupsGetNamedDest(CUPS_HTTP_DEFAULT, queue.c_str(),
                                                         instance.empty() ? nullptr : instance.c_str());
    if (dest) {
        state.found = true;
        const char* printerState = cupsGetOption("printer-state", dest->num_options, dest->options);
        // CUPS gives the IPP state as text: 3 is idle, 4 processing, 5 stopped.
        state.stopped = printerState && std::string(printerState) == "5";
        const bool printing = printerState && std::string(printerState) == "4";
        const char* accepting = cupsGetOption("printer-is-accepting-jobs", dest->num_options, dest->options);
        // A destination that does not say is taken to accept jobs.
        state.accepting = !accepting || std::string(accepting) != "false";
        const char* reasons = cupsGetOption("printer-state-reasons", dest->num_options, dest->options);
        std::string list = reasons ? reasons : "";
        // The reasons come as one comma-separated string. In "media-low,door-open" the cuts fall
        // at 9 and at the end, 19; `from` then becomes 20 and the loop stops. An empty string
        // gives one empty piece, which is dropped like "none".
        for (size_t from = 0; from <= list.size();) {
            const size_t comma = std::min(list.find(',', from), list.size());
            const std::string reason = list.substr(from, comma - from);
            if (!reason.empty() && reason != "none") state.reasons.push_back(reason);
            from = comma + 1;
        }
        cupsFreeDests(1, dest);
        // While it prints, what its backend says of the device (that it
        // cannot reach it, say), which no state reason carries.
        if (printing) state.message = PrinterStateMessage(queue);
    } else if (name == kBuiltInPrinter) {
        state.found = true;
        const std::filesystem::path prints = std::filesystem::path(PrintDirectory()) / "prints";
        std::error_code error;
        const bool exists = std::filesystem::exists(prints, error);
        // Before the first job there is no prints folder, so the directory it would be made in is
        // tested instead. Without the right to write and search there, the printer counts as
        // stopped.
        state.stopped = ::access((exists ? prints : prints.parent_path()).c_str(), W_OK | X_OK) != 0;
    }
    return state;
}

// Asks CUPS nothing: dest and info stay null, so sizes come from the tables in the program.
PrinterDevice* OpenBuiltInPrinter() {
    auto d = std::make_unique<PrinterDevice>();
    d->name = kBuiltInPrinter;
    d->builtIn = true;
    d->output = std::make_unique<BuiltInFolder>();
    d->media = kA4;
    d->dpi = kFallbackDpi;
    return d.release();
}

// A page still open is dropped with the device, without being printed.
void ClosePrinter(PrinterDevice* device) { delete device; }

// The area left by the margins as the sheet is now turned: the built-in printer's A4 portrait at
// 300 dpi is 2480 by 3508 pixels.
DeviceArea PrintableArea(const PrinterDevice& d) {
    const Media m = d.Oriented();
    return {Pixels(m.PrintableWidth(), d.dpi), Pixels(m.PrintableLength(), d.dpi), d.dpi};
}

// Describes the sheet unturned, whatever the current orientation, in millimetres: 21000 becomes
// 210.
PrinterDefaults DescribePrinter(const PrinterDevice& d) {
    const Media& m = d.media;
    return {m.name, m.PrintableWidth() / 100.0, m.PrintableLength() / 100.0, d.dpi, d.builtIn,
            d.builtIn || d.info != nullptr};
}

Orientation CurrentOrientation(const PrinterDevice& d) { return d.orientation; }

// Refused while a page is open, whose size is already fixed, and for a value outside the two known
// ones. Setting the same orientation again still counts as a reset.
bool SetOrientation(PrinterDevice& d, Orientation orientation) {
    if (d.page || (orientation != Orientation::Portrait && orientation != Orientation::Landscape)) return false;
    d.orientation = orientation;
    ++d.resets;
    return true;
}

// Uses the printer's own dimensions and margins for the paper when CUPS has them; otherwise the
// full sheet without margins, under the same keyword. Like SetOrientation, it is refused while a
// page is open.
bool SetPaper(PrinterDevice& d, Paper paper) {
    if (d.page || (paper != Paper::A3 && paper != Paper::A4)) return false;
    Media m = paper == Paper::A3 ? kA3 : kA4;
    cups_size_t size{};
    if (d.dest && cupsGetDestMediaByName(CUPS_HTTP_DEFAULT, d.dest, d.info, m.name.c_str(), CUPS_MEDIA_FLAGS_DEFAULT, &size))
        m = {m.name, size.width, size.length, size.left, size.right, size.top, size.bottom};
    d.media = m;
    d.orientation = Orientation::Portrait;  // the paper is set for portrait, as the form defines it
    ++d.resets;
    return true;
}

int ResetCount(const PrinterDevice& d) { return d.resets; }

namespace {

// The media of that keyword, as the printer has it.
std::optional<Media> FindMedia(const PrinterDevice& d, const std::string& keyword) {
    cups_size_t size{};
    if (d.dest) {
        // A CUPS printer alone decides what it has: a size it does not know is not sought among
        // the film sizes.
        if (!cupsGetDestMediaByName(CUPS_HTTP_DEFAULT, d.dest, d.info, keyword.c_str(), CUPS_MEDIA_FLAGS_DEFAULT, &size))
            return std::nullopt;
        return Media{keyword, size.width, size.length, size.left, size.right, size.top, size.bottom};
    }
    // The built-in printer takes every film size of the table, borderless, by its exact keyword.
    for (const FilmSize& f : kFilmSizes)
        if (keyword == f.media) return Media{keyword, f.width, f.length, 0, 0, 0, 0};
    return std::nullopt;
}

}  // namespace

// An unknown keyword leaves the media as it was. Unlike SetPaper, this keeps the orientation and
// does not count as a reset.
bool SetMediaByName(PrinterDevice& d, const std::string& keyword) {
    if (d.page) return false;
    const std::optional<Media> media = FindMedia(d, keyword);
    if (media) d.media = *media;
    return media.has_value();
}

bool HasMedia(const PrinterDevice& d, const std::string& keyword) { return FindMedia(d, keyword).has_value(); }

// Zero and negative counts become 1. The count goes out with a CUPS job; the built-in folder
// writes one file whatever it is.
void SetCopies(PrinterDevice& d, int copies) { d.copies = std::max(1, copies); }

// The media name is empty while the printer is on an unnamed default, and ApplySettings then
// leaves the media alone.
JobSettings SettingsOf(const PrinterDevice& d) { return {d.copies, d.media.name, d.orientation == Orientation::Landscape}; }

// Belongs before StartJob: with a page open only the copies would change. A media the printer does
// not have leaves the current one in place.
void ApplySettings(PrinterDevice& d, const JobSettings& settings) {
    SetCopies(d, settings.copies);
    if (!settings.media.empty()) SetMediaByName(d, settings.media);
    SetOrientation(d, settings.landscape ? Orientation::Landscape : Orientation::Portrait);
}

// Makes a page of the whole sheet, margins included, as it is now turned. The last document is
// cleared here, so one that was not handed over must be taken with TakeFinishedDocument first.
bool StartJob(PrinterDevice& d, const std::string& documentName) {
    if (d.page) return false;
    const Media m = d.Oriented();
    d.documentName = documentName;
    d.pdf.clear();
    d.page = std::make_unique<PdfPage>(Points(m.width), Points(m.length), documentName);
    return true;
}

namespace {

// Device pixels from the printable area's top-left corner, in points of the page.
double PageX(const PrinterDevice& d, double pixels) { return Points(d.Oriented().left) + pixels * d.PointsPerPixel(); }
// With a top margin of 500 at 300 dpi, pixel 100 lies at 14.17 + 24 = 38.17 points.
double PageY(const PrinterDevice& d, double pixels) { return Points(d.Oriented().top) + pixels * d.PointsPerPixel(); }

}  // namespace

// Paints the printable area white with a black frame one pixel wide, the background a film's
// pictures are then drawn on.
bool FillFramedPage(PrinterDevice& d) {
    if (!d.page) return false;
    const DeviceArea a = PrintableArea(d);
    const double k = d.PointsPerPixel();
    const auto fill = [&](double x, double y, double w, double h, bool white) {
        d.page->FillRectangle(PageX(d, x), PageY(d, y), w * k, h * k, white);
    };
    // White goes first, since in a PDF what is painted later covers what came before.
    fill(0, 0, a.width, a.height, true);
    fill(0, 0, a.width, 1, false);
    // The far edges start one pixel before the end, so that the whole frame stays inside the
    // printable area.
    fill(0, a.height - 1, a.width, 1, false);
    fill(0, 0, 1, a.height, false);
    fill(a.width - 1, 0, 1, a.height, false);
    return true;
}

// Places part of a picture, its source in the picture's pixels and its target in the device's. The
// PDF scales it, so the two may differ in size.
bool DrawPicture(PrinterDevice& d, const RasterSurface& picture, Rect source, Rect target, ScaleMode mode) {
    if (!d.page) return false;
    // Widened to 64 bits before subtracting, so that edges far apart cannot overflow.
    const int64_t sw = int64_t(source.right) - source.left, sh = int64_t(source.bottom) - source.top;
    const int64_t tw = int64_t(target.right) - target.left, th = int64_t(target.bottom) - target.top;
    // The page reads rows and columns without checking them, so a source that is empty, reversed
    // or reaches past the picture must stop here. The target need only have a size; it may lie
    // partly off the page.
    if (sw <= 0 || sh <= 0 || tw <= 0 || th <= 0 || source.left < 0 || source.top < 0 || source.right > picture.width ||
        source.bottom > picture.height) {
        return false;
    }
    const double k = d.PointsPerPixel();
    return d.page->DrawPicture(RowsOf(picture), source, PageX(d, target.left), PageY(d, target.top), double(tw) * k,
                               double(th) * k, mode == ScaleMode::Smooth);
}

// Draws the whole of the pixels. Position and size are still in device pixels but may be
// fractions, which DrawPicture's target cannot express.
bool DrawPixels(PrinterDevice& d, const PixelRows& pixels, double x, double y, double width, double height,
                ScaleMode mode) {
    // Written as !(width > 0) so that a NaN is refused as well as zero and negative sizes.
    if (!d.page || pixels.width <= 0 || pixels.height <= 0 || !(width > 0) || !(height > 0)) return false;
    const double k = d.PointsPerPixel();
    return d.page->DrawPicture(pixels, {0, 0, pixels.width, pixels.height}, PageX(d, x), PageY(d, y), width * k,
                               height * k, mode == ScaleMode::Smooth);
}

// Ends the job without delivering it: the bytes wait in the device, and the settings may change
// again once the page is gone.
bool CloseJobDocument(PrinterDevice& d) {
    if (!d.page) return false;
    d.pdf = d.page->Finish();
    d.DiscardPage();
    return true;
}

// False means either that no job was open or that the delivery failed. After a failed delivery the
// document is still there for TakeFinishedDocument, and LastRefusal tells the kind of refusal.
bool EndJob(PrinterDevice& d) {
    if (!CloseJobDocument(d)) return false;
    const bool handedOver = HandOverDocument(d, d.documentName, d.pdf);
    // The document's memory goes once the job is on its way; one that is
    // not stays for the caller to keep elsewhere.
    if (handedOver) d.pdf = {};
    return handedOver;
}

// Moves the bytes out, so a second call gives an empty document.
std::vector<uint8_t> TakeFinishedDocument(PrinterDevice& d) { return std::move(d.pdf); }

// Clears the last result first, so that an old refusal is not read as this one's. It needs no open
// page, so a document kept from earlier can be sent too; a CUPS queue then gets the device's
// current media, orientation and copies, which must be set beforehand.
bool HandOverDocument(PrinterDevice& d, const std::string& documentName, const std::vector<uint8_t>& pdf) {
    d.failure.clear();
    d.refusal = Refusal::None;
    d.handedOverJob = 0;
    return d.output->Deliver(d, documentName, pdf);
}

// Stays 0 after a refusal and for the built-in folder.
int HandedOverJob(const PrinterDevice& d) { return d.handedOverJob; }

// Asks the scheduler on this machine about a job by its number. Without an answer the state keeps
// its defaults, which is not the same as Gone: that is said only when the scheduler answers that
// it has no such job.
JobState QueryJobState(int jobId) {
    JobState state;
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    const std::string uri = "ipp://localhost/jobs/" + std::to_string(jobId);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.c_str());
    static const char* const kWanted[] = {"job-state", "job-state-reasons"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2, nullptr, kWanted);
    ipp_t* response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");  // frees the request
    if (!response) return state;
    if (ippGetStatusCode(response) == IPP_STATUS_ERROR_NOT_FOUND) state.progress = JobProgress::Gone;
    if (ipp_attribute_t* a = ippFindAttribute(response, "job-state", IPP_TAG_ENUM)) {
        switch (ippGetInteger(a, 0)) {
        // The IPP states are folded into fewer: a held job still waits, and one stopped midway
        // still counts as printing.
        case IPP_JSTATE_PENDING:
        case IPP_JSTATE_HELD: state.progress = JobProgress::Waiting; break;
        case IPP_JSTATE_PROCESSING:
        case IPP_JSTATE_STOPPED: state.progress = JobProgress::Printing; break;
        case IPP_JSTATE_COMPLETED: state.progress = JobProgress::Done; break;
        case IPP_JSTATE_CANCELED: state.progress = JobProgress::Canceled; break;
        default: state.progress = JobProgress::Failed; break;  // aborted
        }
    }
    if (ipp_attribute_t* a = ippFindAttribute(response, "job-state-reasons", IPP_TAG_KEYWORD)) {
        for (int i = 0; i < ippGetCount(a); ++i) {
            const char* reason = ippGetString(a, i, nullptr);
            // "none" is IPP's keyword for having no reason, so it is not passed on as one.
            if (reason && std::strcmp(reason, "none") != 0) state.reasons.push_back(reason);
        }
    }
    ippDelete(response);
    return state;
}

std::string FailureReason(const PrinterDevice& d) { return d.failure; }
Refusal LastRefusal(const PrinterDevice& d) { return d.refusal; }

}  // namespace vx
