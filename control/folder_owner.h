// The administration commands act on the service's state folder as the
// service would: root, run on a folder that another user owns, becomes that
// user before touching anything there, so that nothing planted in the
// folder can make root read or write elsewhere, and the files it makes
// belong to the service.
#pragma once

#include <string>

namespace velmora {

// Switches to the owner of `folder` (its user, that user's groups) when
// running as root and another user owns it; false, with the reason, when
// the switch failed. Anyone else, or a folder root owns or that does not
// exist yet, keeps the identity it has.
bool ActAsFolderOwner(const std::string& folder, std::string& error);
// Whether this process's user owns the folder (true where it is not there yet).
bool OwnsFolder(const std::string& folder);

}  // namespace velmora
