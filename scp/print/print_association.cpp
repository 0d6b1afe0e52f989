#include "print_association.h"

namespace pvx {

bool ConstructAssociation(Association& a, int socket) {
    a.colorPrint = 0;
    a.objects.uidRoot = NewUidRoot();
    a.printing = std::make_shared<PrintHandOff>();
    return OpenConnection(a, socket);
}

}  // namespace pvx
