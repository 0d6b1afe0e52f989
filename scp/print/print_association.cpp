/*
 * Sets up a print session's state, then opens its connection.
 */
#include "print_association.h"

namespace pvx {

bool ConstructAssociation(Association& a, std::shared_ptr<AssociationHandle> handle) {
    a.session.colorPrint = 0;
    a.session.objects.uidRoot = NewUidRoot();
    a.session.printing = std::make_shared<PrintHandOff>();
    // On false, the session fields set above stay set.
    return OpenConnection(a.connection, std::move(handle));
}

}  // namespace pvx
