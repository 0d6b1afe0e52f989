// The library's own step of printer output, open to its tests.
#pragma once

#include <cstdint>

#include "printer.h"

namespace lumbra {

// Sets the job's orientation (1 portrait, 2 landscape) on the printer
// context, resetting it only when the orientation differs; 0 when the
// printer cannot be opened or the orientation is not one of the two.
int32_t ApplyPrinterOrientation(const char* printerName, vx::PrinterDevice* printer, int16_t orientation);

}  // namespace lumbra
