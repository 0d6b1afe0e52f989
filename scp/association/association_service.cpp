#include "association_service.h"

namespace pvx {
namespace {

AssociationService service;  // constant-initialised: set before any association

}  // namespace

void SetAssociationService(const AssociationService& s) { service = s; }

const AssociationService& RegisteredService() { return service; }

}  // namespace pvx
