// The page of a film box, composed when it is printed: every image in its
// cell, at the size of the largest image of the film, so that no image is
// printed at another's resolution.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include "lumbra.h"
#include "text_line.h"
#include "two_cores.h"
#include "print_objects.h"

namespace pvx {
namespace {

// Bytes of a surface of this size (rows padded to 4 bytes).
uint64_t SurfaceBytes(int64_t width, int64_t height) { return uint64_t((3 * width + 3) / 4 * 4) * uint64_t(height); }

// An image scaled into its place (copied where it has the place's size), straight from its samples.
struct Drawing {
    vx::Rect place;
    const CellImage* image;
};

// The images into their places on the page. A large page is drawn in two
// bands on two cores, each band every image's rows that fall in it: the
// same pixels, half the time where memory is the limit.
bool DrawImages(const vx::PixelTarget& page, const std::vector<Drawing>& drawings) {
    const auto draw = [&](int32_t top, int32_t bottom) {
        const vx::PixelTarget band = vx::BandOf(page, top, bottom);
        bool drawn = true;
        for (const Drawing& d : drawings) {
            const vx::Rect to{d.place.left, d.place.top - top, d.place.right, d.place.bottom - top};
            drawn = drawn && vx::ScaledCopy(band, to, d.image->Rows(), {0, 0, d.image->columns, d.image->rows},
                                            vx::ScaleMode::Nearest);
        }
        return drawn;
    };
    if (!vx::WorthTwoCores(page.stride * uint64_t(page.height)) || page.height < 2) return draw(0, page.height);
    const int32_t middle = page.height / 2;
    bool top = false, bottom = false;
    vx::OnTwoCores([&] { bottom = draw(middle, page.height); }, [&] { top = draw(0, middle); });
    return top && bottom;
}

void Fill(const vx::PixelTarget& page, const vx::Rect& r, uint8_t gray) {
    for (int32_t y = r.top; y < r.bottom; ++y)
        std::memset(page.Row(y) + uint64_t(page.channels) * uint64_t(r.left), gray,
                    size_t(page.channels) * size_t(r.right - r.left));
}

// Each band of texts is this share of the page's longer side, the images
// below the top band and above the bottom one.
constexpr double kBandShare = 0.05;

// Bands above and below the images for the film's texts: the first half of
// its positions side by side along the top edge, the rest along the bottom.
void AddAnnotationBands(const FilmBox& box, PageGeometry& page) {
    const int count = int(box.annotations.size());
    if (count == 0 || page.cells.empty()) return;
    const int top = (count + 1) / 2, bottom = count - top;
    const int32_t band = std::max<int32_t>(1, int32_t(std::lround(std::max(page.width, page.height) * kBandShare)));
    const int32_t imagesHeight = page.height;
    for (vx::Rect& cell : page.cells) cell.top += band, cell.bottom += band;
    const auto slots = [&](int n, int32_t y) {
        for (int i = 0; i < n; ++i)
            page.annotations.push_back({int32_t(int64_t(page.width) * i / n), y, int32_t(int64_t(page.width) * (i + 1) / n), y + band});
    };
    slots(top, 0);
    slots(bottom, band + imagesHeight);
    page.height = imagesHeight + band * (bottom > 0 ? 2 : 1);
}

// The page's geometry for cells of the largest image's size, made smaller
// (all cells alike) where such a page would be larger than its printer can
// print (finer than its resolution) or pass the bound of a surface.
PageGeometry PageFor(const FilmBox& box) {
    int32_t width = 0, height = 0;
    for (const ImageBox& b : box.imageBoxes) {
        if (b.image.empty()) continue;
        width = std::max(width, b.image.columns);
        height = std::max(height, b.image.rows);
    }
    for (;;) {
        PageGeometry page = LayOut(box.layout, width, height);
        AddAnnotationBands(box, page);
        const uint64_t bytes = SurfaceBytes(page.width, page.height);
        // The page is fitted to the printable area, either way up.
        const int64_t across = std::max(box.printableWidth, box.printableHeight);
        const int64_t down = std::min(box.printableWidth, box.printableHeight);
        const int64_t longSide = std::max(page.width, page.height), shortSide = std::min(page.width, page.height);
        const double finer = across > 0 && down > 0 ? std::max(double(longSide) / double(across), double(shortSide) / double(down)) : 0;
        if (page.width > 0 && page.height > 0 && bytes <= vx::kMaxSurfaceBytes && finer <= 1.0) return page;
        if (finer > 1.0 && bytes <= vx::kMaxSurfaceBytes) {
            width = std::max(1, int32_t(width / finer));
            height = std::max(1, int32_t(height / finer));
            if (width == 1 && height == 1) {
                page = LayOut(box.layout, 1, 1);
                AddAnnotationBands(box, page);
                return page;
            }
            continue;
        }
        if (width <= 1 && height <= 1) return {};
        const double scale = std::min(0.99, std::sqrt(double(vx::kMaxSurfaceBytes) / double(std::max<uint64_t>(bytes, 1))));
        width = std::max(1, int32_t(width * scale));
        height = std::max(1, int32_t(height * scale));
    }
}

// Device pixels per page pixel once the page is fitted to its printer's
// printable area, as the page is printed; 0 where the printer is not known.
double DevicePerPage(const FilmBox& box, const PageGeometry& page) {
    if (box.printableWidth <= 0 || box.printableHeight <= 0 || page.width <= 0 || page.height <= 0) return 0;
    return std::min(double(box.printableWidth) / page.width, double(box.printableHeight) / page.height);
}

// Page pixels per mm of paper, as the page is printed; 0 where the printer is not known.
double PixelsPerMm(const FilmBox& box, const PageGeometry& page) {
    const double devicePerPage = DevicePerPage(box, page);
    if (box.printerDpi <= 0 || devicePerPage <= 0) return 0;
    return box.printerDpi / 25.4 / devicePerPage;
}

// The film's texts, each a picture of its own over its place, drawn at the
// printer's resolution: light on a dark band, dark on a light one. False,
// with the reason in `why`, when one cannot be drawn (no font, no memory):
// the film is not whole.
bool DrawAnnotations(const FilmBox& box, const PageGeometry& geometry, uint8_t bandGray, PageCanvas& page, std::string& why) {
    const double devicePerPage = DevicePerPage(box, geometry);
    const double k = devicePerPage > 0 ? devicePerPage : 1.0;  // a printer not known: page pixels
    const uint8_t ink = bandGray < 128 ? 255 : 0;
    for (size_t i = 0; i < box.annotations.size() && i < geometry.annotations.size(); ++i) {
        if (box.annotations[i].text.empty()) continue;
        const vx::Rect& slot = geometry.annotations[i];
        const int32_t w = std::max(1, int32_t(std::lround((slot.right - slot.left) * k)));
        const int32_t h = std::max(1, int32_t(std::lround((slot.bottom - slot.top) * k)));
        const int32_t margin = w / 40;  // neighbouring texts never touch
        const auto line = vx::DrawTextLine(box.annotations[i].text, w - 2 * margin, h);
        const auto refuse = [&](const char* reason) {
            why = "the annotation text of position " + std::to_string(i + 1) + " (\"" + box.annotations[i].text +
                  "\") could not be drawn: " + reason;
            return false;
        };
        if (!line) return refuse("no font of this machine could be had for it");
        CellImage picture;
        if (picture.memory.Resize(uint64_t(w) * uint64_t(h))) picture.samples = vx::AllocateLarge(size_t(w) * size_t(h));
        if (!picture.samples) return refuse("no memory for it");
        picture.columns = w, picture.rows = h;
        uint8_t* pixels = picture.samples.get();
        std::memset(pixels, bandGray, size_t(w) * size_t(h));
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < line->width; ++x) {
                const int cover = line->cover[size_t(y) * size_t(line->width) + size_t(x)];
                pixels[size_t(y) * size_t(w) + size_t(x + margin)] = uint8_t(bandGray + (ink - bandGray) * cover / 255);
            }
        page.ownPictures.push_back({0, double(slot.left), double(slot.top), double(slot.right - slot.left),
                                    double(slot.bottom - slot.top), true, nullptr, std::move(picture)});
    }
    return true;
}

struct ImagePlace {
    vx::Rect place{};      // fitted to its cell, in whole page pixels
    double left = 0, top = 0, width = 0, height = 0;  // at its Requested Image Size
    bool sized = false;    // placed at its Requested Image Size
    bool reduced = false;  // its Requested Image Size was larger than its cell
};

// Where an image lies in its cell: centred, fitted to the cell, or at its
// Requested Image Size where it has one and the cell holds it.
std::optional<ImagePlace> PlaceImage(const vx::Rect& cell, const ImageBox& box, double pixelsPerMm) {
    const CellImage& image = box.image;
    const int32_t cw = cell.right - cell.left, ch = cell.bottom - cell.top;
    const auto fitted = FitKeepingAPixel(cw, ch, image.columns, image.rows);
    if (!fitted) return std::nullopt;
    const int32_t fw = fitted->right - fitted->left, fh = fitted->bottom - fitted->top;
    ImagePlace p;
    if (box.widthMm > 0 && pixelsPerMm > 0) {
        const double w = box.widthMm * pixelsPerMm, h = w * image.rows / image.columns;
        p.sized = w <= fw + 0.5 && h <= fh + 0.5;
        p.reduced = !p.sized;
        p.left = cell.left + (cw - w) / 2, p.top = cell.top + (ch - h) / 2, p.width = w, p.height = h;
    }
    p.place = {cell.left + fitted->left, cell.top + fitted->top, cell.left + fitted->right, cell.top + fitted->bottom};
    if (!p.sized) {
        p.left = p.place.left, p.top = p.place.top;
        p.width = p.place.right - p.place.left, p.height = p.place.bottom - p.place.top;
    }
    return p;
}

// Bytes of the page of a film box of this geometry: one a pixel for gray films.
uint64_t BytesOfPage(const FilmBox& box, const PageGeometry& geometry) {
    if (geometry.cells.empty()) return 0;
    return box.color ? SurfaceBytes(geometry.width, geometry.height) : uint64_t(geometry.width) * uint64_t(geometry.height);
}

}  // namespace

std::optional<vx::Rect> FitKeepingAPixel(int32_t containerWidth, int32_t containerHeight, int32_t width, int32_t height) {
    int32_t x, y, w, h;
    if (!GetCenterPosition(containerWidth, containerHeight, width, height, &x, &y, &w, &h)) return std::nullopt;
    // A thin picture keeps a pixel across, however far it is reduced.
    if (w < 1) x -= (1 - w) / 2, w = 1;
    if (h < 1) y -= (1 - h) / 2, h = 1;
    return vx::Rect{x, y, x + w, y + h};
}

uint64_t PageBytes(const FilmBox& box) { return BytesOfPage(box, PageFor(box)); }

bool ReducesARequestedSize(const FilmBox& box) {
    // Most films ask no size of any image: no page is laid out for them.
    if (std::none_of(box.imageBoxes.begin(), box.imageBoxes.end(), [](const ImageBox& b) { return b.widthMm > 0; }))
        return false;
    const PageGeometry geometry = PageFor(box);
    const double pixelsPerMm = PixelsPerMm(box, geometry);
    for (size_t i = 0; i < box.imageBoxes.size() && i < geometry.cells.size(); ++i) {
        const ImageBox& b = box.imageBoxes[i];
        if (b.image.empty() || b.widthMm <= 0) continue;
        const auto placed = PlaceImage(geometry.cells[i], b, pixelsPerMm);
        if (placed && placed->reduced) return true;
    }
    return false;
}

bool ComposePage(const FilmBox& box, bool asRequested, PageCanvas& page, ImageMemoryGrant memory, std::string* why) {
    const PageGeometry geometry = PageFor(box);
    if (geometry.cells.empty()) return false;
    const uint64_t bytes = BytesOfPage(box, geometry);
    if (memory.bytes() < bytes && !memory.Resize(bytes)) return false;
    if (box.color) {
        uint8_t* bits = nullptr;
        RasterSurface* surface = CreateDIBSectionX(geometry.width, geometry.height, &bits);
        if (!surface || !page.Open(surface, std::move(memory))) return false;
    } else if (!page.OpenGray(geometry.width, geometry.height, std::move(memory))) {
        return false;
    }
    const vx::PixelTarget target = page.Target();
    // A page starts black, separators and empty cells too; a film printed
    // as requested has the densities its film box asked for.
    const FilmRequest& r = box.request;
    if (asRequested && (r.borderGray != 0 || r.emptyGray != 0)) {
        Fill(target, {0, 0, geometry.width, geometry.height}, r.borderGray);
        for (const vx::Rect& cell : geometry.cells) Fill(target, cell, r.emptyGray);
    }
    const double pixelsPerMm = PixelsPerMm(box, geometry);
    const bool filmSmooth = asRequested && r.smooth;
    std::vector<Drawing> drawings;
    for (size_t i = 0; i < box.imageBoxes.size() && i < geometry.cells.size(); ++i) {
        const ImageBox& b = box.imageBoxes[i];
        const CellImage& image = b.image;
        if (image.empty()) continue;
        const auto placed = PlaceImage(geometry.cells[i], b, pixelsPerMm);
        if (!placed) return false;
        // An image at its size in mm, or sharp or smooth other than its film,
        // is printed over the page from its own pixels, where it lies exactly.
        if (placed->sized || (b.smooth && *b.smooth != filmSmooth)) {
            page.ownPictures.push_back({i, placed->left, placed->top, placed->width, placed->height,
                                        b.smooth.value_or(filmSmooth), &image, {}});
            continue;
        }
        drawings.push_back({placed->place, &image});
    }
    if (!DrawImages(target, drawings)) return false;  // a page missing one of its images is no film
    std::string reason;
    if (DrawAnnotations(box, geometry, asRequested ? r.borderGray : 0, page, reason)) return true;
    if (why) *why = reason;
    return false;
}

bool PageCanvas::Open(RasterSurface* bitmap, ImageMemoryGrant share) {
    Release();
    vx::ContextPtr dc(vx::NewMemoryContext());
    if (!dc) {
        vx::DeleteSurface(bitmap);
        return false;
    }
    memory = std::move(share);
    previousBitmap = vx::SelectSurface(dc.get(), bitmap);
    canvasDc = dc.release();
    canvasBitmap = bitmap;
    return true;
}

bool PageCanvas::OpenGray(int32_t width, int32_t height, ImageMemoryGrant share) {
    Release();
    grayBits = vx::AllocateLarge(size_t(width) * size_t(height), vx::Content::Zeroed, vx::Reuse::Yes);
    if (!grayBits) return false;
    grayWidth = width;
    grayHeight = height;
    memory = std::move(share);
    return true;
}

vx::PixelRows PageCanvas::Rows() const {
    if (canvasBitmap) return vx::RowsOf(*canvasBitmap);
    return {grayBits.get(), grayWidth, grayHeight, uint64_t(grayWidth), 1, false};
}

vx::PixelTarget PageCanvas::Target() const {
    if (canvasBitmap) return vx::TargetOf(*canvasBitmap);
    return {grayBits.get(), grayWidth, grayHeight, uint64_t(grayWidth), 1, false};
}

void PageCanvas::Release() {
    if (canvasDc) {
        vx::SelectSurface(canvasDc, previousBitmap);
        vx::DeleteContext(canvasDc);
    }
    if (canvasBitmap) vx::DeleteSurface(canvasBitmap);
    canvasDc = nullptr;
    canvasBitmap = nullptr;
    previousBitmap = nullptr;
    grayBits.reset();
    grayWidth = grayHeight = 0;
    memory.Resize(0);
    ownPictures.clear();
}

void TakeOwnPictures(FilmBox& box, PageCanvas& page) {
    for (PageCanvas::OwnPicture& own : page.ownPictures) {
        if (!own.borrowed) continue;
        own.owned = std::move(box.imageBoxes[own.imageBox].image);
        own.borrowed = nullptr;
    }
}

}  // namespace pvx
