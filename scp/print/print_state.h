// What a print association keeps between and during its requests: the
// element indexes of the current request and its print objects.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <span>
#include <utility>
#include <vector>

#include "dimse_elements.h"
#include "film_layout.h"
#include "film_request.h"
#include "image_memory.h"
#include "large_buffer.h"
#include "ordered_events.h"
#include "raster.h"

namespace pvx {

// The image of one image box as it will be printed, at its own size: a
// gray level per pixel, or blue, green and red for a colour image.
struct CellImage {
    int32_t columns = 0;
    int32_t rows = 0;
    bool color = false;
    // rows x columns x (color ? 3 : 1), row by row from the top
    vx::LargeBuffer samples;
    ImageMemoryGrant memory;  // for the samples
    bool empty() const { return !samples; }
    vx::PixelRows Rows() const {
        const int channels = color ? 3 : 1;
        return {samples.get(), columns, rows, uint64_t(columns) * uint64_t(channels), channels, false};
    }
};

// A page bitmap, selected into a context of its own; released (and the
// displaced placeholder put back) with the object.
class PageCanvas {
public:
    PageCanvas() = default;
    ~PageCanvas() { Release(); }
    PageCanvas(const PageCanvas&) = delete;
    PageCanvas& operator=(const PageCanvas&) = delete;
    // A page moves whole (to the worker that prints it, say); the one it
    // replaces is released.
    PageCanvas(PageCanvas&& other) noexcept { *this = std::move(other); }
    PageCanvas& operator=(PageCanvas&& other) noexcept {
        if (this != &other) {
            Release();
            std::swap(canvasDc, other.canvasDc);
            std::swap(canvasBitmap, other.canvasBitmap);
            std::swap(previousBitmap, other.previousBitmap);
            std::swap(grayBits, other.grayBits);
            std::swap(grayWidth, other.grayWidth);
            std::swap(grayHeight, other.grayHeight);
            std::swap(memory, other.memory);
            std::swap(ownPictures, other.ownPictures);
        }
        return *this;
    }

    // Takes a new surface into a new context, with the share of the memory
    // bound taken for it; false (nothing held) on failure.
    bool Open(RasterSurface* bitmap, ImageMemoryGrant share);
    // A gray page, one byte a pixel (a film of gray images needs no more), black.
    bool OpenGray(int32_t width, int32_t height, ImageMemoryGrant share);
    void Release();
    bool open() const { return canvasBitmap != nullptr || grayBits != nullptr; }
    int32_t width() const { return canvasBitmap ? canvasBitmap->width : grayWidth; }
    int32_t height() const { return canvasBitmap ? canvasBitmap->height : grayHeight; }
    // Its pixels, to read and to draw into.
    vx::PixelRows Rows() const;
    vx::PixelTarget Target() const;

    RasterContext* canvasDc = nullptr;
    RasterSurface* canvasBitmap = nullptr;
    RasterSurface* previousBitmap = nullptr;
    vx::LargeBuffer grayBits;
    int32_t grayWidth = 0, grayHeight = 0;
    ImageMemoryGrant memory;
    // Images printed as pictures of their own over the page: at their
    // Requested Image Size, or with a magnification other than their film's.
    // Each is borrowed from its film box until the page takes it.
    struct OwnPicture {
        size_t imageBox = 0;
        double left = 0, top = 0, width = 0, height = 0;  // in page pixels
        bool smooth = false;
        const CellImage* borrowed = nullptr;
        CellImage owned;
        const CellImage& image() const { return borrowed ? *borrowed : owned; }
    };
    std::vector<OwnPicture> ownPictures;
};

struct ImageBox {
    std::string uid;
    CellImage image;  // empty until an N-SET gives it one
    // Its last image was refused for lack of memory: the film is not whole
    // until an image comes that can be kept.
    bool refusedForMemory = false;
    // Asked of this image box and followed where the film is printed as
    // requested: its own Magnification Type (sharp or smooth), and its
    // Requested Image Size, the width in mm on the printed page (0: the
    // image fills its cell).
    std::optional<bool> smooth;
    double widthMm = 0;
};

// A text printed on the film at its position (1 to the film box's count).
// An annotation box (its UID) and the text of the position of the same
// number, with the box that set it there (a box may name another position).
struct AnnotationBox {
    static constexpr size_t kNone = size_t(-1);
    std::string uid;
    std::string text;  // UTF-8
    size_t textOf = kNone;  // the index of the annotation box whose text this is
};

// A film box: its layout, its image boxes by position, and what it asked
// of the print. It keeps its images until it is printed or deleted.
// A Presentation LUT: what a stored gray value prints as.
struct PresentationLut {
    enum class Shape { Identity, LinearOd, Table };
    std::string uid;
    Shape shape = Shape::Identity;
    std::vector<uint16_t> table;  // LUT Data, for Table
    int32_t firstMapped = 0;      // the stored value of the first entry
    int bits = 16;                // bits of each entry
};

// How a film is viewed, for a LIN OD LUT (PS3.3 C.13.3): densities in
// hundredths of OD, the light box and the room in cd/m2.
struct Densities {
    int minDensity = 20, maxDensity = 300;
    int illumination = 2000, reflectedAmbientLight = 10;
};

struct FilmBox {
    std::string uid;
    uint64_t serial = 0;  // its place among the association's film boxes
    FilmLayout layout;
    std::vector<ImageBox> imageBoxes;
    std::vector<AnnotationBox> annotations;  // by position, as its Annotation Display Format ID lays them out
    FilmRequest request;
    bool color = false;  // made on a colour print context: its image boxes are Basic Color Image Boxes
    std::string lutUid;  // the Presentation LUT its gray images print through; none: their values as they are
    Densities densities;
    // The printable area of its printer in device pixels, when known: its
    // page is never larger than that (0: no such bound).
    int32_t printableWidth = 0, printableHeight = 0;
    int32_t printerDpi = 0;
    int32_t imagesSet = 0;  // N-SETs of its image boxes answered, for the log
    bool printed = false;
    int64_t historyId = 0;  // the job that first printed it, whose kept film a later N-ACTION prints again
    // A page composed and printed, whose job neither the printer nor the
    // spool could keep: given back, so that the next N-ACTION prints it.
    PageCanvas returnedPage;
    bool HasImages() const;
    bool MissesAnImage() const;
};

struct FilmSession {
    std::string uid;
    int copies = 1;
    std::string priority = "MED";  // its Print Priority and Film Session Label, for its print jobs
    std::string label;
    std::string characterSet;  // its Specific Character Set: that of the texts that name none
    std::vector<FilmBox> filmBoxes;  // in the order they were created
};

// The print objects of an association; every instance UID is new under the
// association's own root (or the one the SCU gave at N-CREATE).
struct PrintObjects {
    std::string uidRoot;  // "2.25." and a random number
    uint64_t serial = 0;
    std::optional<FilmSession> session;
    bool sessionCreated = false;  // the SCU created a film session on this association (it may be gone)
    std::vector<PresentationLut> luts;
    const PresentationLut* FindLut(std::string_view uid) const;
    std::string NewUid() { return uidRoot + "." + std::to_string(++serial); }
    FilmBox* FindFilmBox(std::string_view uid);
    // The film box holding the image box of that UID, and its position.
    std::optional<std::pair<FilmBox*, size_t>> FindImageBox(std::string_view uid);
    // The film box holding the annotation box of that UID, and its position.
    std::optional<std::pair<FilmBox*, size_t>> FindAnnotationBox(std::string_view uid);
    bool Known(std::string_view uid);
};

// Pixel Data as it arrives: the buffer grows with what came, within the
// memory bound, up to the value's length. An association keeps it from one
// image to the next, so that its memory is not fetched anew for each one.
struct PixelBuffer {
    // Room for the image's Pixel Data, taken whole once its length is known
    // (from the blocks a last film gave back, where one has the size), and
    // kept for the film's next image.
    vx::LargeBuffer block;
    size_t capacity = 0;
    size_t size = 0;
    ImageMemoryGrant memory;  // for the block
    std::span<const uint8_t> bytes() const { return {block.get(), size}; }
    // The first bytes of the data set after the Pixel Data value, where
    // elements that follow the image in tag order (the image box's own
    // Presentation LUT reference) lie.
    static constexpr size_t kTailMost = 4096;
    std::vector<uint8_t> tail;
    // Emptied, with room for `length` bytes; false when the bound leaves none.
    bool Reserve(size_t length);
    // Its block and its share given back: when a film is printed or a new
    // one begins, and after an image that was not kept.
    void Release();
    // False when the fragment would pass the room reserved.
    bool Append(std::span<const uint8_t> fragment, size_t length);
};

// What an association shares with the workers that print its pages: its
// events in session order, and a page whose job was not taken, given back
// so that a later N-ACTION on the same film box can print it.
struct PrintHandOff {
    OrderedEvents events;
    std::mutex lock;
    struct ReturnedPage {
        PageCanvas page;
        uint64_t filmBox;
    };
    std::optional<ReturnedPage> returned;
};

}  // namespace pvx
