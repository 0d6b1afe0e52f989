// Printing behind the associations: the page of an N-ACTION goes to the
// worker of its printer, which prints it while the association reads its
// next request. Jobs for one printer are printed in the order they came.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "job_history.h"
#include "palisandervox.h"
#include "print_state.h"
#include "printer.h"
#include "spool_files.h"

namespace pvx {

struct PrintJob {
    std::string printerName;
    std::string documentName;
    // The film's page, composed within the memory taken for it (or given
    // back from an earlier job), with the images printed over it.
    ImageMemoryGrant pageMemory;
    PageCanvas page;
    uint64_t filmBox = 0;
    std::string jobUid;  // its print job, whose status follows the film
    int64_t historyId = 0;  // its ID in the history, and its pictures for it
    FilmPictures pictures;
    // Printed as the modality asked, or (false) with the printer's defaults.
    bool asRequested = false;
    FilmRequest request;
    std::shared_ptr<PrintHandOff> handOff;
    uint64_t print = 0;  // its place among the association's events
    // Its printer, opened once for the job with the request followed (the
    // built-in printer's page where the printer is not found, so that the
    // document can still be made), and what FilmPrinted then says.
    vx::PrinterPtr printer;
    bool printerFound = false;
    uint32_t printedValue = 0;
    // A film kept in the spool before its N-ACTION was answered: its file,
    // locked until the job ends, and its document.
    std::string spooled;
    std::optional<vx::SpoolLock> spoolLock;
    std::vector<uint8_t> document;
    ImageMemoryGrant documentMemory;
};

// Opens the job's printer and sets it up as the job asks.
void OpenJobPrinter(PrintJob& job);
// Makes the document of the job's composed page for its printer and keeps
// it in the spool, on disk, before it is printed; false, with the reason
// in `error`, when it cannot be kept.
bool KeepBeforePrinting(PrintJob& job, std::string& error);
// Hands the job's document to its printer at once; true when it took it.
bool HandOverNow(PrintJob& job, std::string& error);
// Execution Status Info of a film that waits for its printer, by why it waits.
std::string WaitingInfo(const std::string& printerName, PrintFailure failure);

void SubmitPrintJob(PrintJob job);
// Waits until every job in hand has been handed over or has failed, at
// most `milliseconds`; gives how many are still in hand.
size_t WaitForPrintJobs(int milliseconds);

}  // namespace pvx
