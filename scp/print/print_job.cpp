// Print Job: N-GET of a film's job, and the reference to the jobs an
// N-ACTION made that its response carries.
#include <iterator>
#include <string>

#include "message_reader.h"
#include "message_writer.h"
#include "print_attributes.h"
#include "film_ledger.h"
#include "print_objects.h"

namespace pvx {
namespace {

// What N-GET answers (PS3.4 H.4.5.1.2.1), in tag order.
constexpr uint32_t kAttributes[] = {film_session_tags::printPriority,   print_job_tags::executionStatus,
                                    print_job_tags::executionStatusInfo, print_job_tags::creationDate,
                                    print_job_tags::creationTime,       print_job_tags::originator,
                                    printer_tags::printerName};

}  // namespace

// The 0 of a context not negotiated carries on: BuildPrintJobReferences then builds no data set,
// and a job opened with it queues and holds no event reports.
uint8_t PrintJobContext(const AssociationHandle& association) {
    return FirstContextOf(association.contexts(), {ServiceKind::PrintJob});
}

Answer GetPrintJob(Request& r, PrintSession&) {
    const auto job = FindJob(AddressedInstance(r), r.association().accepted().aeTitle, r.association().accepted().callingAeTitle);
    // A UID never known, one already forgotten and a job of another called AE title all get this
    // same answer.
    if (!job) return Answered(kStatusNoSuchInstance);
    bool wanted[std::size(kAttributes)];
    const bool allKnown = AskedAttributes(r.command(), kAttributes, wanted);
    // Position ties each value to its tag: values[i] goes out under kAttributes[i], so an
    // attribute added to or moved in one list needs the same in the other. `job` is a copy made
    // under the jobs' lock, so status and info match even if the job changes meanwhile.
    const std::string values[] = {job->priority,     std::string(StatusTerm(job->status)),
                                  job->statusInfo,   job->creationDate,
                                  job->creationTime, job->originator,
                                  PrinterNameValue(job->printerName)};
    vx::ByteWriter out(r.response());
    BeginPdu(out, r.command().contextId, kLastDataSetFragment);
    for (size_t i = 0; i < std::size(kAttributes); ++i)
        if (wanted[i]) PutPaddedText(out, kAttributes[i], values[i]);
    // The data set goes out with either status, holding the attributes marked in `wanted`.
    return {allKnown ? kStatusSuccess : kStatusAttributeListError, {}, FinishPdu(out)};
}

size_t BuildPrintJobReferences(Request& r, const std::vector<std::string>& jobs) {
    if (jobs.empty() || PrintJobContext(r.association()) == 0) return 0;
    vx::ByteWriter out(r.response());
    // Built on the N-ACTION's own context, as part of its response; the Print Job context was only
    // tested for above.
    BeginPdu(out, r.command().contextId, kLastDataSetFragment);
    PutSequenceStart(out, print_job_tags::referencedPrintJobSequence);
    for (const std::string& uid : jobs) PutReference(out, kPrintJobClass, uid);
    PutSequenceEnd(out);
    return FinishPdu(out);
}

}  // namespace pvx
