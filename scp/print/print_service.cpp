// Printing plugged into the upper layer: the abstract syntaxes it serves
// and the VRs of its attributes, a print session for each accepted
// association whose messages go to the print dispatcher, and at exit the
// films in hand printed or kept.
#include <memory>

#include "association_service.h"
#include "command_dispatcher.h"
#include "data_dictionary.h"
#include "film_request.h"
#include "palisandervox.h"
#include "print_association.h"
#include "print_attributes.h"
#include "print_spool.h"
#include "printer_watch.h"

namespace pvx {
namespace {

// Films in hand at the exit are printed first where no spool keeps them;
// kept ones are printed by the next run, so the exit is quick.
constexpr int kPrintWaitMilliseconds = 60000;
constexpr int kKeptFilmsWaitMilliseconds = 2000;

// The print meta SOP classes of PS3.4 H.3 and the classes of their own
// that the print service accepts, with the classes each context carries.
constexpr std::string_view kGrayscaleClasses[] = {kFilmSessionClass, kFilmBoxClass, kGrayscaleImageBoxClass, kPrinterClass};
constexpr std::string_view kColorClasses[] = {kFilmSessionClass, kFilmBoxClass, kColorImageBoxClass, kPrinterClass};
constexpr std::string_view kLutClasses[] = {kPresentationLutClass};
constexpr std::string_view kPrinterClasses[] = {kPrinterClass};
constexpr std::string_view kPrintJobClasses[] = {kPrintJobClass};
constexpr std::string_view kAnnotationClasses[] = {kAnnotationBoxClass};
constexpr std::string_view kPrinterConfigurationClasses[] = {kPrinterConfigurationClass};
constexpr AbstractSyntax kPrintSyntaxes[] = {
    {"1.2.840.10008.5.1.1.9", ServiceKind::GrayscalePrint, kGrayscaleClasses},
    {"1.2.840.10008.5.1.1.18", ServiceKind::ColorPrint, kColorClasses},
    {"1.2.840.10008.5.1.1.23", ServiceKind::PresentationLut, kLutClasses},
    {"1.2.840.10008.5.1.1.16", ServiceKind::Printer, kPrinterClasses},
    {kAnnotationBoxClass, ServiceKind::AnnotationBox, kAnnotationClasses},
    {kPrintJobClass, ServiceKind::PrintJob, kPrintJobClasses},
    {kPrinterConfigurationClass, ServiceKind::PrinterConfiguration, kPrinterConfigurationClasses},
};

class PrintServiceSession final : public ServiceSession {
public:
    Connection& connection() override { return association.connection; }
    void HandleMessage() override { DispatchCommand(association); }
    // Through the hand-off, so that they come after the prints handed over.
    void Post(uint16_t code, uint32_t value, std::string text) override {
        association.session.printing->events.Post(code, value, std::move(text));
    }

    Association association;
};

std::unique_ptr<ServiceSession> OpenPrintSession(std::shared_ptr<AssociationHandle> handle) {
    auto session = std::make_unique<PrintServiceSession>();
    Association& a = session->association;
    if (!ConstructAssociation(a, std::move(handle))) return nullptr;
    a.session.filmAsRequested = FollowsRequest(a.connection.handle->accepted().aeTitle);
    WatchPrinterFor(a.connection.handle);
    return session;
}

void FinishPrinting() {
    FinishPrintJobs(SpoolConfigured() ? kKeptFilmsWaitMilliseconds : kPrintWaitMilliseconds);
    StopSpoolRetry();
    StopPrinterWatch();
}

// The VRs of the print attributes, for data sets written in Explicit VR.
#define PVX_TAG_VR(name, group, element, vr, echo, fallback) TagVr{Tag(group, element), vr},
constexpr TagVr kPrintVrs[] = {PVX_FILM_SESSION_ATTRIBUTES(PVX_TAG_VR) PVX_FILM_BOX_ATTRIBUTES(PVX_TAG_VR)
                                   PVX_IMAGE_BOX_ATTRIBUTES(PVX_TAG_VR) PVX_PRESENTATION_LUT_ATTRIBUTES(PVX_TAG_VR)
                                       PVX_LUT_ITEM_ATTRIBUTES(PVX_TAG_VR) PVX_PRINTER_ATTRIBUTES(PVX_TAG_VR)
                                           PVX_ANNOTATION_BOX_ATTRIBUTES(PVX_TAG_VR) PVX_PRINT_JOB_ATTRIBUTES(PVX_TAG_VR)
                                               PVX_PRINTER_CONFIGURATION_ATTRIBUTES(PVX_TAG_VR)};

[[maybe_unused]] const bool registered =
    (SetAssociationService({kPrintSyntaxes, OpenPrintSession, FinishPrinting}), AddToDictionary(kPrintVrs), true);

}  // namespace
}  // namespace pvx
