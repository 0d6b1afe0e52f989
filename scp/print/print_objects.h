// The print management objects: printer status, film session, film box and
// image box. Each response builder writes one PDU into `out` and gives the
// number of bytes to send (0: nothing).
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <span>
#include <vector>

#include "image_memory.h"
#include "print_association.h"

namespace pvx {

// Name given in the printer's N-GET answer.
inline constexpr char kPrinterName[] = "Palisandervox";

size_t BuildPrinterGetResponse(const Association& a, std::vector<uint8_t>& out);
size_t BuildFilmSessionResponse(const Association& a, std::vector<uint8_t>& out);

// Layouts with more image boxes than this are taken as unreadable (0 x 0).
constexpr int64_t kMaxImageBoxes = 1024;

// Starts a new page and reads its columns and rows from the Image Display Format.
void ParseImageDisplayFormat(Association& a);
size_t BuildFilmBoxResponse(const Association& a, std::vector<uint8_t>& out);

// Limits on what one image may need; larger images are counted, not drawn.
constexpr uint64_t kMaxPixelDataLength = 64 * 1024 * 1024;

// Draws the image of an image box N-SET into the next cell of the page.
bool DrawImageBox(Association& a);

// Gives back the memory of the association's pixel buffer: when a film is
// printed or a new one begins, and after an image that was not drawn.
void ReleasePixels(Association& a);
// Appends the Pixel Data fragments of the following PDUs, reading to the
// last fragment; false when the memory bound stopped the collection.
bool CollectPixelData(Association& a, PixelBuffer& pixels, size_t length);

// The N-ACTION step: hands the page to the worker of the association's
// printer, which prints it fitted to the printable area in a job named from
// the local time, releases it and posts FilmPrinted once the printer has
// taken the job. The association goes on at once.
bool PrintFilmPage(Association& a);
// A page whose job the printer did not take comes back to its film box,
// so that a later N-ACTION can print it.
void TakeBackUnprintedPage(Association& a);
// "Velmora-" and the local date and time as YYYYMMDDhhmmss.
std::string FilmDocumentName(const std::tm& localTime);

}  // namespace pvx
