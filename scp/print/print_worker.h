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
    PageCanvas page;  // moved from the association; holds nothing for a film without images
    int32_t width = 0;
    int32_t height = 0;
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
