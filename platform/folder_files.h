// Files in a folder that another user may write: the service's state folder
// with its spool/ and prints/. A command run by an administrator reads and
// writes there, so every file is reached by name from the folder's
// descriptor and never through a symbolic link, and only regular files are
// taken: a link planted in the folder cannot send those reads and writes to
// another file of the machine, and a pipe or device cannot stall them.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "file_handle.h"

namespace vx {

// The folder at `path`, as the administrator named it (a link there is
// theirs, so it is followed); made first when `create` asks for it.
FileHandle OpenFolder(const std::filesystem::path& path, bool create, std::string& error);
// The folder `path` inside its parent: the parent as OpenFolder takes it,
// the last name never through a link (made when `create` asks).
FileHandle OpenFolderIn(const std::filesystem::path& path, bool create, std::string& error);
// The regular file `name` inside `folder`, with open(2)'s `flags` (and
// `mode` for a file it creates); a link, a pipe or a device is refused
// with a plain reason in `error`.
FileHandle OpenFileIn(int folder, const std::string& name, int flags, std::string& error, mode_t mode = 0644);
// Whether anything of that name is in the folder (a link counts, unfollowed).
bool PresentIn(int folder, const std::string& name);
// A regular file's bytes, up to `most` of them; nothing, with the reason,
// when it cannot be read or is longer.
std::optional<std::vector<uint8_t>> ReadFileIn(int folder, const std::string& name, size_t most, std::string& error);
// The names in a folder (not "." and ".."); false with the reason when it cannot be listed.
bool ListFolder(int folder, std::vector<std::string>& names, std::string& error);
// Reads every byte at `offset` into `bytes`; false on an error or a short file.
bool ReadAllAt(int fd, std::vector<uint8_t>& bytes, off_t offset);

}  // namespace vx
