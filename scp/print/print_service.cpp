// Printing plugged into the upper layer: each accepted association gets a
// print session, its messages go to the print dispatcher, and at exit the
// films in hand are printed or kept.
#include <memory>

#include "association_service.h"
#include "command_dispatcher.h"
#include "film_request.h"
#include "palisandervox.h"
#include "print_association.h"
#include "print_spool.h"

namespace pvx {
namespace {

// Films in hand at the exit are printed first where no spool keeps them;
// kept ones are printed by the next run, so the exit is quick.
constexpr int kPrintWaitMilliseconds = 60000;
constexpr int kKeptFilmsWaitMilliseconds = 2000;

class PrintSession final : public ServiceSession {
public:
    Connection& connection() override { return association; }
    void HandleMessage() override { DispatchCommand(association); }
    // Through the hand-off, so that they come after the prints handed over.
    void Post(uint16_t code, uint32_t value, std::string text) override {
        association.printing->events.Post(code, value, std::move(text));
    }

    Association association;
};

std::unique_ptr<ServiceSession> OpenPrintSession(std::shared_ptr<AssociationHandle> handle) {
    auto session = std::make_unique<PrintSession>();
    Association& a = session->association;
    if (!ConstructAssociation(a, std::move(handle))) return nullptr;
    a.filmAsRequested = FollowsRequest(a.handle->accepted().aeTitle);
    return session;
}

void FinishPrinting() {
    FinishPrintJobs(SpoolConfigured() ? kKeptFilmsWaitMilliseconds : kPrintWaitMilliseconds);
    StopSpoolRetry();
}

[[maybe_unused]] const bool registered = (SetAssociationService({OpenPrintSession, FinishPrinting}), true);

}  // namespace
}  // namespace pvx
