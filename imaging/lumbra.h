// Lumbra, the imaging library: 24-bit surfaces with pixel access, gray and
// dotted byte arrays, border whitening, BMP files, the aspect-keeping fit of
// a picture into a container and the drag rectangle.
//
// Sizes and coordinates are signed 32-bit; results are 1 for success and 0
// for failure unless an operation says otherwise. "pixels" is the pixel
// memory of a surface of the given width and height. Colour values hold red
// in bits 0-7, green in 8-15 and blue in 16-23.
#pragma once

#include <cstdint>

#include "printer.h"
#include "raster.h"

#define LUMBRA_API extern "C" __attribute__((visibility("default")))

// Surfaces and pixels.
LUMBRA_API RasterSurface* CreateDIBSectionX(int32_t width, int32_t height, uint8_t** pixels);
// The colour value at (x, y), or 0xFFFFFFFF when the position is outside.
LUMBRA_API uint32_t GetDibBitmapPixel(const uint8_t* pixels, int32_t width, int32_t height, int32_t x, int32_t y);
LUMBRA_API int32_t SetDibBitmapPixel(uint8_t* pixels, int32_t width, int32_t height, int32_t x, int32_t y,
                                     uint32_t colour);

// Byte arrays: one byte per pixel, top row first, index y * width + x.
LUMBRA_API int32_t DibSectinToGrayArray(const uint8_t* pixels, int32_t width, int32_t height, uint8_t* gray,
                                        int32_t length);
LUMBRA_API int32_t GrayArrayToDottedArray(const uint8_t* gray, int32_t width, int32_t height, uint8_t* dotted,
                                          int32_t length, uint8_t threshold);
LUMBRA_API int32_t CopyGrayArrayToDibSectoin(const uint8_t* gray, int32_t width, int32_t height, uint8_t* pixels);
LUMBRA_API int32_t CopyDottedArrayToDibsection(const uint8_t* dotted, int32_t width, int32_t height, uint32_t colour,
                                               uint8_t* pixels);
LUMBRA_API int32_t CopyTargetPixelToDottedArray(const uint8_t* pixels, int32_t width, int32_t height, uint8_t* out,
                                                int32_t length, uint32_t target, uint8_t mark);
LUMBRA_API int32_t CleanRectangleBorder(uint8_t* bytes, int32_t length, int32_t rowLength, int32_t rows,
                                        int32_t thickness);

// A surface selected into a memory context of its own.
LUMBRA_API int32_t CreateDibSeletcDC(int32_t width, int32_t height, uint8_t** pixels, RasterContext** context,
                                     RasterSurface** surface, RasterSurface** previous);
LUMBRA_API int32_t DeleteDibSelectDC(RasterContext** context, RasterSurface** surface, RasterSurface** previous);

// BMP files.
LUMBRA_API int32_t DcToBMPFile(const RasterContext* source, int32_t left, int32_t top, int32_t right,
                               int32_t bottom, const char* path);
LUMBRA_API RasterSurface* LoadBitmapX(const char* path);

// Layout geometry.
LUMBRA_API int32_t GetCenterPosition(int32_t containerWidth, int32_t containerHeight, int32_t contentWidth,
                                     int32_t contentHeight, int32_t* x, int32_t* y, int32_t* width,
                                     int32_t* height);
LUMBRA_API int32_t GetMovingImageRect(int32_t guard1, int32_t guard2, int32_t viewWidth, int32_t viewHeight,
                                      int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t x1,
                                      int32_t y1, int32_t x2, int32_t y2, vx::Rect* moved, vx::Rect* visibleInView,
                                      vx::Rect* visibleInPicture);

// Printer output: the picture of the source context (its top-left width x
// height pixels) on one framed page of one job, orientation 1 portrait or
// 2 landscape, paper 8 (A3) or 9 (A4).
LUMBRA_API int32_t DcPrinter(const char* printerName, const char* documentName, const RasterContext* source,
                             int32_t width, int32_t height, int16_t orientation);
LUMBRA_API int32_t SetPrinterPaper(vx::PrinterDevice* printer, const char* printerName, int16_t paper);
LUMBRA_API int32_t DcPrinterEx(const char* printerName, const char* documentName, const RasterContext* source,
                               int32_t width, int32_t height, int16_t paper);
