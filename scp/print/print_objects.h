// The print management service: one handler per request it serves, each in
// the file of its SOP class (printer_status.cpp, film_session.cpp,
// film_box.cpp, image_box.cpp, presentation_lut.cpp), and the steps they
// share. A handler is given the request (its command, its data set, pulled
// further on demand, and where its response data set is built) and the
// association's print session; it changes the print objects, posts the
// request's events and gives the answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <span>
#include <vector>

#include "image_memory.h"
#include "print_association.h"
#include "printer.h"
#include "message_writer.h"

namespace pvx {

// The well-known instance of the printer (PS3.4 H.4.5).
inline constexpr char kPrinterInstanceUid[] = "1.2.840.10008.5.1.1.17";

// The handlers. Each answers (see Answer) its status, the instance the
// response names when it is not the one the request named (a new film
// box, say), and the response data set built in r.response() (its byte
// count; 0: none).
Answer GetPrinter(Request& r, PrintSession& s);
Answer CreateFilmSession(Request& r, PrintSession& s);
Answer SetFilmSession(Request& r, PrintSession& s);
Answer PrintFilmSession(Request& r, PrintSession& s);
Answer DeleteFilmSession(Request& r, PrintSession& s);
Answer CreateFilmBox(Request& r, PrintSession& s);
Answer SetFilmBox(Request& r, PrintSession& s);
Answer PrintFilmBox(Request& r, PrintSession& s);
Answer DeleteFilmBox(Request& r, PrintSession& s);
// Reads its own data set as it arrives: Pixel Data is not held twice.
Answer SetImageBox(Request& r, PrintSession& s);
Answer CreatePresentationLut(Request& r, PrintSession& s);
Answer DeletePresentationLut(Request& r, PrintSession& s);
Answer GetPrintJob(Request& r, PrintSession& s);
Answer SetAnnotationBox(Request& r, PrintSession& s);
// How many text positions an Annotation Display Format ID (without its
// padding) lays out for that called AE title; nothing for an ID it does not take.
std::optional<int> AnnotationPositions(std::string_view aeTitle, std::string_view id);
Answer GetPrinterConfiguration(Request& r, PrintSession& s);

// The context of the association's Print Job SOP Class, which its jobs'
// events go on; 0 when it was not negotiated.
uint8_t PrintJobContext(const AssociationHandle& association);
// The N-ACTION response's Referenced Print Job Sequence, one item per job
// the request made, where the Print Job SOP Class was negotiated; its
// length (0: no data set).
size_t BuildPrintJobReferences(Request& r, const std::vector<std::string>& jobs);

// The gray level a stored value (signed ones as they are) prints at through
// the LUT; `level` is the one it prints at without a LUT, `densities` those
// of its film box.
uint8_t ThroughLut(const PresentationLut& lut, int32_t value, uint8_t level, const Densities& densities);
// The Referenced SOP Instance UID (0008,1155) in the value of a reference
// sequence (its first item); empty when there is none.
std::string ReferencedUid(std::span<const uint8_t> sequence);

// Printer Status (NORMAL, WARNING, FAILURE) and Printer Status Info (a
// defined term of PS3.3 C.13.9.1) of the printer of that name, as its
// print system reports it now.
struct PrinterCondition {
    std::string status = "NORMAL";
    std::string info = "NORMAL";
};
PrinterCondition ConditionOfPrinter(const std::string& printerName);  // asked at most every 2 s
PrinterCondition RefreshConditionOfPrinter(const std::string& printerName);  // asked now
PrinterCondition ConditionOf(const vx::PrinterState& state);
// Whether a printer in this condition holds the films handed to it in its
// queue: stopped, refusing jobs, or its device out of reach.
bool HoldsFilms(const PrinterCondition& printer);

// The instance a request addresses: Requested SOP Instance UID, else Affected.
std::string AddressedInstance(const Request& r);
// Whether an N-ACTION asks for Print (Action Type ID 1).
bool IsPrintAction(const Request& r);
// The film session, made for a film box created without one.
FilmSession& CurrentSession(PrintSession& s);

// Limits on what one image may need; larger images are refused.
constexpr uint64_t kMaxPixelDataLength = 64 * 1024 * 1024;

// The page of a film box, its images drawn into their cells, each at the
// size of the largest of them (so that none is shrunk to another's size),
// the whole within the bounds of a surface; its bytes (0: no page).
uint64_t PageBytes(const FilmBox& box);
// Composes the page within `memory`, taken up to PageBytes where it holds
// less. False when it cannot be held, or any image not drawn: a page is
// composed whole or not at all.
bool ComposePage(const FilmBox& box, bool asRequested, PageCanvas& page, ImageMemoryGrant memory = {}, std::string* why = nullptr);
// Content of this size fitted into a container, centred, its aspect kept
// (GetCenterPosition), a thin one keeping a pixel across however far it is
// reduced; nothing where a size is not above 0.
std::optional<vx::Rect> FitKeepingAPixel(int32_t containerWidth, int32_t containerHeight, int32_t width, int32_t height);
// The images the page prints as pictures of their own move to it from
// their film box (which composed it).
void TakeOwnPictures(FilmBox& box, PageCanvas& page);
// Whether an image's Requested Image Size is larger than its cell, so that
// the image is printed smaller, fitted to the cell (answered 0xB604).
bool ReducesARequestedSize(const FilmBox& box);

// Hands the film box's images to the worker of the association's printer,
// which composes its page and prints it fitted to the printable area in a
// job named from the local time, and posts FilmPrinted once the printer has
// taken it: 0, or the warning 0xB604 where an image is printed smaller
// than its Requested Image Size. Otherwise the failure status, nothing
// printed: 0xC605 when the memory bound leaves no room for the page,
// 0xC602 when it cannot be composed whole or kept.
uint16_t PrintFilm(Request& r, PrintSession& s, FilmBox& box);
// A page whose job the printer did not take comes back to its film box,
// so that a later N-ACTION can print it.
void TakeBackUnprintedPage(PrintSession& s);
// "Velmora-" and the local date and time as YYYYMMDDhhmmss.
std::string FilmDocumentName(const std::tm& localTime);
// The local time now as the spool and the history write it: YYYY-MM-DD hh:mm:ss.
std::string LocalTimeText();

// Data set elements of N-CREATE and N-SET requests.

}  // namespace pvx
