#include "printer.h"
#include "program_path.h"
#include "vectorised.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <cups/cups.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <mutex>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace vx {
namespace {

// Sizes in hundredths of a millimetre, as CUPS gives them.
struct Media {
    std::string name;  // the media keyword sent with a CUPS job; empty: the printer's default
    int width = 0, length = 0;
    int left = 0, right = 0, top = 0, bottom = 0;
};

// Queues that report no media (raw queues, for one) print on A4 without
// margins at 300 dpi, like the built-in printer.
const Media kA4{"iso_a4_210x297mm", 21000, 29700, 0, 0, 0, 0};
const Media kA3{"iso_a3_297x420mm", 29700, 42000, 0, 0, 0, 0};
constexpr int kFallbackDpi = 300;

std::mutex directoryLock;
std::string printDirectory;


}  // namespace

// Pixel memory for cairo, mapped with its pages present: faulting in tens
// of megabytes page by page costs more than converting them.
struct MappedPixels {
    void* data = MAP_FAILED;
    size_t size = 0;
    explicit MappedPixels(size_t bytes) : size(bytes) {
        data = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    }
    ~MappedPixels() {
        if (data != MAP_FAILED) ::munmap(data, size);
    }
    MappedPixels(const MappedPixels&) = delete;
    MappedPixels& operator=(const MappedPixels&) = delete;
};

// A picture placed on the page, kept until the page is written so that
// cairo refers to it instead of copying it.
struct PlacedPicture {
    std::unique_ptr<MappedPixels> pixels;
    cairo_surface_t* surface = nullptr;
    ~PlacedPicture() {
        if (surface) cairo_surface_destroy(surface);
    }
};

struct PrinterDevice {
    std::string name;
    bool builtIn = false;
    cups_dest_t* dest = nullptr;
    cups_dinfo_t* info = nullptr;
    Media media;
    int dpi = kFallbackDpi;
    Orientation orientation = Orientation::Portrait;
    int resets = 0;

    // The job under way.
    std::string documentName;
    std::vector<uint8_t> pdf;
    cairo_surface_t* surface = nullptr;
    cairo_t* cr = nullptr;
    std::vector<std::unique_ptr<PlacedPicture>> pictures;


    ~PrinterDevice() {
        DiscardPage();
        if (info) cupsFreeDestInfo(info);
        if (dest) cupsFreeDests(1, dest);
    }
    void DiscardPage() {
        if (cr) cairo_destroy(cr);
        if (surface) cairo_surface_destroy(surface);
        cr = nullptr;
        surface = nullptr;
        pictures.clear();
    }
    // Media as the job's orientation turns it.
    Media Oriented() const {
        if (orientation == Orientation::Portrait) return media;
        Media m = media;
        m.width = media.length;
        m.length = media.width;
        m.left = media.top;
        m.right = media.bottom;
        m.top = media.right;
        m.bottom = media.left;
        return m;
    }
    double PointsPerPixel() const { return 72.0 / dpi; }
};

namespace {

// One row of blue-green-red bytes as cairo's 32-bit pixels, the hot loop of
// printing a large page. Blue, green, red in memory order is cairo's pixel
// in the low 24 bits of a little-endian word, so four pixels are three
// words reshuffled.
VECTORISED void RowToCairo(const uint8_t* in, uint32_t* out, int64_t w) {
    int64_t x = 0;
    for (; x + 4 <= w; x += 4, in += 12) {
        uint32_t a, b, c;
        std::memcpy(&a, in, 4);
        std::memcpy(&b, in + 4, 4);
        std::memcpy(&c, in + 8, 4);
        out[x] = a & 0xFFFFFF;
        out[x + 1] = a >> 24 | (b & 0xFFFF) << 8;
        out[x + 2] = b >> 16 | (c & 0xFF) << 16;
        out[x + 3] = c >> 8;
    }
    for (; x < w; ++x, in += 3) out[x] = uint32_t(in[2]) << 16 | uint32_t(in[1]) << 8 | in[0];
}

int Pixels(int hundredthsOfMm, int dpi) { return int(std::lround(hundredthsOfMm / 2540.0 * dpi)); }
double Points(int hundredthsOfMm) { return hundredthsOfMm / 2540.0 * 72.0; }

// The default media and resolution of a CUPS destination.
void ReadDefaults(PrinterDevice& d) {
    d.media = kA4;
    d.media.name.clear();
    d.dpi = kFallbackDpi;
    if (ipp_attribute_t* res = cupsFindDestDefault(CUPS_HTTP_DEFAULT, d.dest, d.info, "printer-resolution")) {
        int yres = 0;
        ipp_res_t units = IPP_RES_PER_INCH;
        const int xres = ippGetResolution(res, 0, &yres, &units);
        if (xres > 0) d.dpi = units == IPP_RES_PER_CM ? int(std::lround(xres * 2.54)) : xres;
    }
    ipp_attribute_t* media = cupsFindDestDefault(CUPS_HTTP_DEFAULT, d.dest, d.info, "media");
    const char* keyword = media ? ippGetString(media, 0, nullptr) : nullptr;
    cups_size_t size{};
    if (keyword && cupsGetDestMediaByName(CUPS_HTTP_DEFAULT, d.dest, d.info, keyword, CUPS_MEDIA_FLAGS_DEFAULT, &size)) {
        d.media = {keyword, size.width, size.length, size.left, size.right, size.top, size.bottom};
    }
}

cairo_status_t AppendToPdf(void* closure, const unsigned char* data, unsigned int length) {
    auto* pdf = static_cast<std::vector<uint8_t>*>(closure);
    pdf->insert(pdf->end(), data, data + length);
    return CAIRO_STATUS_SUCCESS;
}

// A document name as a file name: no directories, no hidden files, no control characters.
std::string FileName(const std::string& documentName) {
    std::string name = documentName.substr(0, 200);
    for (char& c : name) {
        if (c == '/' || static_cast<unsigned char>(c) < 0x20) c = '_';
    }
    if (name.empty() || name[0] == '.') name.insert(name.begin(), '_');
    return name;
}

// Writes the PDF under a name no other job has: <name>.pdf, else <name>-2.pdf, ...
bool WriteUniqueFile(const std::vector<uint8_t>& pdf, const std::string& documentName) {
    const std::filesystem::path dir = std::filesystem::path(PrintDirectory()) / "prints";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    const std::string base = FileName(documentName);
    for (int n = 1; n < 10000; ++n) {
        const std::string path = (dir / (n == 1 ? base + ".pdf" : base + "-" + std::to_string(n) + ".pdf")).string();
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) return false;
        size_t done = 0;
        while (done < pdf.size()) {
            const ssize_t w = ::write(fd, pdf.data() + done, pdf.size() - done);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) break;
            done += size_t(w);
        }
        const bool ok = ::close(fd) == 0 && done == pdf.size();
        if (!ok) ::unlink(path.c_str());  // a partial film is no film
        return ok;
    }
    return false;
}

bool SubmitToCups(PrinterDevice& d) {
    cups_option_t* options = nullptr;
    int count = 0;
    if (!d.media.name.empty()) count = cupsAddOption("media", d.media.name.c_str(), count, &options);
    count = cupsAddOption("orientation-requested", d.orientation == Orientation::Portrait ? "3" : "4", count, &options);
    int jobId = 0;
    bool ok = cupsCreateDestJob(CUPS_HTTP_DEFAULT, d.dest, d.info, &jobId, d.documentName.c_str(), count, options) ==
              IPP_STATUS_OK;
    ok = ok && cupsStartDestDocument(CUPS_HTTP_DEFAULT, d.dest, d.info, jobId, d.documentName.c_str(),
                                     CUPS_FORMAT_PDF, 0, nullptr, 1) == HTTP_STATUS_CONTINUE;
    ok = ok && cupsWriteRequestData(CUPS_HTTP_DEFAULT, reinterpret_cast<const char*>(d.pdf.data()), d.pdf.size()) ==
                   HTTP_STATUS_CONTINUE;
    ok = ok && cupsFinishDestDocument(CUPS_HTTP_DEFAULT, d.dest, d.info) == IPP_STATUS_OK;
    if (!ok && jobId > 0) cupsCancelDestJob(CUPS_HTTP_DEFAULT, d.dest, jobId);
    cupsFreeOptions(count, options);
    return ok;
}

}  // namespace

PrinterList ListPrinters() {
    PrinterList list;
    cups_dest_t* dests = nullptr;
    const int count = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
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

void SetPrintDirectory(const std::string& directory) {
    std::lock_guard lock(directoryLock);
    printDirectory = directory;
}

std::string PrintDirectory() {
    std::lock_guard lock(directoryLock);
    return printDirectory.empty() ? vx::ProgramDirectory() : printDirectory;
}

PrinterDevice* OpenPrinter(const std::string& name) {
    auto d = std::make_unique<PrinterDevice>();
    d->name = name;
    const size_t slash = name.find('/');
    const std::string queue = name.substr(0, slash);
    const std::string instance = slash == std::string::npos ? std::string() : name.substr(slash + 1);
    d->dest = queue.empty() ? nullptr
                            : cupsGetNamedDest(CUPS_HTTP_DEFAULT, queue.c_str(), instance.empty() ? nullptr : instance.c_str());
    if (d->dest) {
        d->info = cupsCopyDestInfo(CUPS_HTTP_DEFAULT, d->dest);
        ReadDefaults(*d);
        return d.release();
    }
    if (name != kBuiltInPrinter) return nullptr;
    d->builtIn = true;
    d->media = kA4;
    d->dpi = kFallbackDpi;
    return d.release();
}

void ClosePrinter(PrinterDevice* device) { delete device; }

DeviceArea PrintableArea(const PrinterDevice& d) {
    const Media m = d.Oriented();
    return {Pixels(m.width - m.left - m.right, d.dpi), Pixels(m.length - m.top - m.bottom, d.dpi)};
}

Orientation CurrentOrientation(const PrinterDevice& d) { return d.orientation; }

bool SetOrientation(PrinterDevice& d, Orientation orientation) {
    if (d.cr || (orientation != Orientation::Portrait && orientation != Orientation::Landscape)) return false;
    d.orientation = orientation;
    ++d.resets;
    return true;
}

bool SetPaper(PrinterDevice& d, Paper paper) {
    if (d.cr || (paper != Paper::A3 && paper != Paper::A4)) return false;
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

bool StartJob(PrinterDevice& d, const std::string& documentName) {
    if (d.cr) return false;
    const Media m = d.Oriented();
    d.documentName = documentName;
    d.pdf.clear();
    d.surface = cairo_pdf_surface_create_for_stream(AppendToPdf, &d.pdf, Points(m.width), Points(m.length));
    d.cr = cairo_create(d.surface);
    if (cairo_status(d.cr) != CAIRO_STATUS_SUCCESS) {
        d.DiscardPage();
        return false;
    }
    cairo_pdf_surface_set_metadata(d.surface, CAIRO_PDF_METADATA_TITLE, documentName.c_str());
    // Device pixels from the printable area's top-left corner.
    cairo_translate(d.cr, Points(m.left), Points(m.top));
    cairo_scale(d.cr, d.PointsPerPixel(), d.PointsPerPixel());
    return true;
}

bool FillFramedPage(PrinterDevice& d) {
    if (!d.cr) return false;
    const DeviceArea a = PrintableArea(d);
    cairo_set_source_rgb(d.cr, 1, 1, 1);
    cairo_rectangle(d.cr, 0, 0, a.width, a.height);
    cairo_fill(d.cr);
    cairo_set_source_rgb(d.cr, 0, 0, 0);
    cairo_rectangle(d.cr, 0, 0, a.width, 1);
    cairo_rectangle(d.cr, 0, a.height - 1, a.width, 1);
    cairo_rectangle(d.cr, 0, 0, 1, a.height);
    cairo_rectangle(d.cr, a.width - 1, 0, 1, a.height);
    cairo_fill(d.cr);
    return cairo_status(d.cr) == CAIRO_STATUS_SUCCESS;
}

bool DrawPicture(PrinterDevice& d, const RasterSurface& picture, Rect source, Rect target, ScaleMode mode) {
    if (!d.cr) return false;
    const int64_t sw = int64_t(source.right) - source.left, sh = int64_t(source.bottom) - source.top;
    const int64_t tw = int64_t(target.right) - target.left, th = int64_t(target.bottom) - target.top;
    if (sw <= 0 || sh <= 0 || tw <= 0 || th <= 0 || source.left < 0 || source.top < 0 || source.right > picture.width ||
        source.bottom > picture.height) {
        return false;
    }
    // The picture's own pixels, top row first, as cairo holds them.
    const int outStride = cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, int(sw));
    auto placed = std::make_unique<PlacedPicture>();
    placed->pixels = std::make_unique<MappedPixels>(size_t(outStride) * size_t(sh));
    if (outStride <= 0 || placed->pixels->data == MAP_FAILED) {
        return false;
    }
    uint8_t* out = static_cast<uint8_t*>(placed->pixels->data);
    cairo_surface_t* image =
        cairo_image_surface_create_for_data(out, CAIRO_FORMAT_RGB24, int(sw), int(sh), outStride);
    placed->surface = image;
    if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS) {
        return false;
    }
    for (int64_t y = 0; y < sh; ++y) {
        const uint8_t* in = picture.bits.get() + uint64_t(picture.height - 1 - (source.top + y)) * picture.stride +
                            3 * uint64_t(source.left);
        RowToCairo(in, reinterpret_cast<uint32_t*>(out + y * outStride), sw);
    }
    cairo_surface_mark_dirty(image);

    cairo_save(d.cr);
    cairo_translate(d.cr, target.left, target.top);
    cairo_scale(d.cr, double(tw) / double(sw), double(th) / double(sh));
    cairo_set_source_surface(d.cr, image, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(d.cr), mode == ScaleMode::Smooth ? CAIRO_FILTER_GOOD : CAIRO_FILTER_NEAREST);
    cairo_rectangle(d.cr, 0, 0, double(sw), double(sh));
    cairo_fill(d.cr);
    cairo_restore(d.cr);
    d.pictures.push_back(std::move(placed));
    return cairo_status(d.cr) == CAIRO_STATUS_SUCCESS;
}

bool EndJob(PrinterDevice& d) {
    if (!d.cr) return false;
    cairo_show_page(d.cr);
    cairo_destroy(d.cr);
    d.cr = nullptr;
    cairo_surface_finish(d.surface);
    const bool rendered = cairo_surface_status(d.surface) == CAIRO_STATUS_SUCCESS;
    const bool handedOver = rendered && (d.builtIn ? WriteUniqueFile(d.pdf, d.documentName) : SubmitToCups(d));
    // Memory is given back only once the job is on its way.
    d.DiscardPage();
    d.pdf = {};
    return handedOver;
}

}  // namespace vx
