// Replacing a file whole: the new bytes go to a temporary file in the same
// folder, are flushed to disk, and then take the old file's name in one
// step, so that a crash or a full disk leaves either the old file or the
// new one, never a mix.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>

namespace vx {

// The parts, one after the other, become the file. The old file's
// permissions and owner carry over (a change made as root stays readable
// and writable by the service's user); a new file is made as open() makes
// one (0644 less the umask), and one that root makes goes to the folder's
// owner. A file that exists but may not be written is refused, as opening
// it would be. On failure the old file is unchanged and `error` says why.
bool WriteFileWhole(const std::string& path, std::initializer_list<std::span<const uint8_t>> parts, std::string& error);

// A file that root made in the folder of another user (the service's state
// folder, say) is given to the folder's owner, so the service can still
// write it. Does nothing for anyone but root.
void GiveToFolderOwner(const std::string& path);

}  // namespace vx
