#include "print_association.h"

namespace pvx {

bool ConstructAssociation(Association& a, std::shared_ptr<AssociationHandle> handle) {
    a.colorPrint = 0;
    a.objects.uidRoot = NewUidRoot();
    a.printing = std::make_shared<PrintHandOff>();
    return OpenConnection(a, std::move(handle));
}

}  // namespace pvx
