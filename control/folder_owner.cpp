/*
 * Gives up root for the user who owns a folder, and tells whether the current user owns one.
 */
#include "folder_owner.h"

#include <cerrno>
#include <cstring>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora {

bool ActAsFolderOwner(const std::string& folder, std::string& error) {
    if (::geteuid() != 0) return true;
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || st.st_uid == 0) return true;
    // The owner's own groups when it has an account, else the folder's group alone.
    const passwd* account = ::getpwuid(st.st_uid);
    const gid_t group = account ? account->pw_gid : st.st_gid;
    const bool groups = account ? ::initgroups(account->pw_name, group) == 0 : ::setgroups(1, &st.st_gid) == 0;
    // The order matters: groups and group ID are set while still root, because after setuid the
    // process may no longer change them. The last test must fail: if setuid(0) succeeds, root
    // could be regained, and the switch counts as failed.
    if (!groups || ::setgid(group) != 0 || ::setuid(st.st_uid) != 0 || ::setuid(0) == 0) {
        error = "cannot act as user " + std::to_string(st.st_uid) + ", who owns " + folder + ": " +
                std::strerror(errno ? errno : EPERM);
        return false;
    }
    return true;
}

bool OwnsFolder(const std::string& folder) {
    struct stat st {};
    return ::stat(folder.c_str(), &st) != 0 || st.st_uid == ::geteuid();
}

}  // namespace velmora
