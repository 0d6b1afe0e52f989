// Printing behind the associations: the page of an N-ACTION goes to the
// worker of its printer, which prints it while the association reads its
// next request. Jobs for one printer are printed in the order they came.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "print_state.h"

namespace pvx {

struct PrintJob {
    std::string printerName;
    std::string documentName;
    // The film: its images, composed into its page by the worker within the
    // memory taken for it; or a page given back from an earlier job.
    FilmBox film;
    ImageMemoryGrant pageMemory;
    PageCanvas page;
    uint64_t filmBox = 0;
    // Printed as the modality asked, or (false) with the printer's defaults.
    bool asRequested = false;
    FilmRequest request;
    std::shared_ptr<PrintHandOff> handOff;
    uint64_t print = 0;  // its place among the association's events
};

void SubmitPrintJob(PrintJob job);
// Waits until every job in hand has been handed over or has failed, at
// most `milliseconds`; gives how many are still in hand.
size_t WaitForPrintJobs(int milliseconds);

}  // namespace pvx
