// Changes to a folder's entries as the kernel reports them (inotify), so
// that a service hears at once what another process did in its folder.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "file_handle.h"

namespace vx {

struct FolderChange {
    std::string name;
    bool appeared = false;  // created or moved in; otherwise removed or moved out
};

class FolderWatch {
public:
    // Watches `folder`; not watching (valid() false) when it cannot.
    explicit FolderWatch(const std::filesystem::path& folder);
    bool valid() const { return watch_.valid() && wake_.valid(); }
    // Waits for changes until Wake is called; empty once woken (or on an error).
    std::vector<FolderChange> Wait();
    // Ends the Wait under way or the next one; safe from any thread.
    void Wake();

private:
    FileHandle watch_{-1};
    FileHandle wake_{-1};
};

}  // namespace vx
