// What happens to the printers and the films after the answers, watched by
// a thread of its own that looks every second: a printer whose condition
// changes is told to every open association on it (N-EVENT-REPORT of the
// Printer SOP Class, PS3.4 H.4.4.1.1); a job handed to CUPS is followed
// until CUPS has printed it, or it was canceled or given up, and its print
// job changes with it (waiting while its queue holds it). Films handed over
// by another process or before a restart are followed from the history.
#pragma once

#include <memory>

#include "association_handle.h"

namespace pvx {

// An association from now on hears of its printer's changes, on the context
// of its print management meta SOP class (or of the Printer SOP Class
// alone); the printer's condition now is what it is taken to know.
void WatchPrinterFor(const std::shared_ptr<AssociationHandle>& association);
// Starts the watch without a listener, to follow the films handed over (the
// service's start: films of an earlier run are followed to their end).
void StartPrinterWatch();
// Stops the watch and joins its thread (the print service's end); the next
// start or association starts it again.
void StopPrinterWatch();

}  // namespace pvx
