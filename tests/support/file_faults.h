// fsync and fdatasync as this test program sees them: every call is recorded by the path of
// what was flushed, and a flush of a folder can be made to fail, so that the
// durability of each place a film moves to is checked in the calls themselves.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace test {

// The paths flushed since the last call, in order; and clears the record.
std::vector<std::string> TakeFlushedPaths();
// While set, fsync of a folder fails with EIO (the flush of a file still works).
void FailFolderFlushes(bool fail);
// Called with the folder's path before each flush of a folder (empty: none),
// to look at what the folder holds at that moment.
void OnFolderFlush(std::function<void(const std::string& folder)> look);

}  // namespace test
