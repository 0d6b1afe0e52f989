// Replacing a file whole: the new bytes go to a temporary file in the same
// folder, are flushed to disk, and then take the old file's name in one
// step, so that a crash or a full disk leaves either the old file or the
// new one, never a mix.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>

#include "file_handle.h"

namespace vx {

// The parts, one after the other, become the file `name` of the open
// `folder` (see folder_files.h: an old file that is a link or not a regular
// file is refused, never followed). The old file's permissions and owner
// carry over (a change made as root stays readable and writable by the
// service's user); a new file is made as open() makes one (0644 less the
// umask), and one that root makes goes to the folder's owner. A file that
// exists but may not be written is refused, as opening it would be. On
// failure the old file is unchanged and `error` says why.
// With `Existing::Keep` a file of that name is never replaced: the write
// fails with errno EEXIST instead, the old file untouched. True only once
// the file and its folder are flushed to disk; when the folder cannot be,
// a new file (Keep) is removed again, a replacing one stands unconfirmed.
// `Durable::No` (for what can be made again, such as a film's pictures)
// skips the flushes: the file is whole or absent, but may not survive a
// power loss. Given `locked`, the new file is locked (flock, exclusive)
// before it takes its name and stays open there, so that nobody who finds
// it under its name finds it unlocked.
enum class Existing { Replace, Keep };
enum class Durable { Yes, No };
bool WriteFileWhole(int folder, const std::string& name, std::initializer_list<std::span<const uint8_t>> parts,
                    std::string& error, Existing existing = Existing::Replace, Durable durable = Durable::Yes,
                    FileHandle* locked = nullptr);

}  // namespace vx
