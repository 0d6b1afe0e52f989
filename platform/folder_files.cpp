/*
 * Opens folders and files relative to an already open folder descriptor, so that a name can't lead
 * out of its folder or through a symbolic link at its last step. A caller gets a folder from
 * OpenFolder or OpenFolderIn, then passes its descriptor to the calls that open, test, read or
 * list what is inside. Failures to open come back as an invalid handle with the reason in `error`,
 * built by two small helpers. Handles close themselves, so early returns need no cleanup.
 */
#include "folder_files.h"

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vx {
namespace {

FileHandle Refused(std::string& error, const std::string& what) {
    error = what;
    return FileHandle(-1);
}

// Reads errno, so it must be called before anything else can overwrite the failed call's reason.
FileHandle Failed(std::string& error, const std::string& what) {
    // O_NOFOLLOW on a link fails with ELOOP: say what it is.
    if (errno == ELOOP) return Refused(error, what + " is a symbolic link, which is refused");
    return Refused(error, what + ": " + std::strerror(errno));
}

// A name that stays inside its folder.
bool PlainName(const std::string& name) {
    // With the slash and both dot names excluded, openat can only reach a direct entry of the
    // folder.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// `shown` names the folder in what the operator is told.
FileHandle Subfolder(int folder, const std::string& name, bool create, const std::string& shown, std::string& error) {
    if (!PlainName(name)) return Refused(error, "\"" + shown + "\" is not a folder name");
    // An entry that already exists is no error here; the open below decides whether it really is a
    // folder.
    if (create && ::mkdirat(folder, name.c_str(), 0755) != 0 && errno != EEXIST)
        return Failed(error, "cannot create the folder " + shown);
    FileHandle sub(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!sub.valid()) {
        struct stat st {};
        // With O_DIRECTORY, a link may be reported as ENOTDIR rather than ELOOP. Looking at the
        // entry itself tells a link from an ordinary file, so the operator gets the right reason.
        if (errno == ENOTDIR && ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
            errno = ELOOP;
        return Failed(error, errno == ELOOP ? shown : "cannot open the folder " + shown);
    }
    return sub;
}

}  // namespace

// Follows symbolic links anywhere in the path, unlike OpenFolderIn, which refuses one as the last
// component.
FileHandle OpenFolder(const std::filesystem::path& path, bool create, std::string& error) {
    if (create) {
        std::error_code ec;
        std::filesystem::create_directories(path, ec);
        if (ec) return Refused(error, "cannot create the folder " + path.string() + ": " + ec.message());
    }
    FileHandle folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid()) return Failed(error, "cannot open the folder " + path.string());
    return folder;
}

FileHandle OpenFolderIn(const std::filesystem::path& path, bool create, std::string& error) {
    // A bare name such as "spool" has no parent path, so it is looked up in the current directory.
    const std::filesystem::path parent = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    FileHandle base = OpenFolder(parent, create, error);
    if (!base.valid()) return base;
    // A path ending in a slash has an empty filename and is refused as no folder name. The
    // parent's descriptor closes on return; the subfolder's stays valid without it.
    return Subfolder(base.get(), path.filename().string(), create, path.string(), error);
}

FileHandle OpenFileIn(int folder, const std::string& name, int flags, std::string& error, mode_t mode) {
    if (!PlainName(name)) return Refused(error, "\"" + name + "\" is not a file name");
    // O_NONBLOCK keeps a planted pipe from holding the open; it means nothing to a regular file.
    FileHandle file(::openat(folder, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode));
    if (!file.valid()) return Failed(error, name);
    struct stat st {};
    // The type is checked on the opened descriptor, not by name, so the entry can't be swapped
    // between the check and the use.
    if (::fstat(file.get(), &st) != 0) return Failed(error, name);
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;  // what a caller reads after a refusal, never a stale reason
        return Refused(error, name + " is not a regular file, which is refused");
    }
    return file;
}

// Links are not followed, so a dangling one counts as present. Any failure of the call, not just a
// missing entry, gives false.
bool PresentIn(int folder, const std::string& name) {
    struct stat st {};
    return ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// Fills the whole vector, whose size on entry says how much to read. Short reads continue where
// they stopped, and reaching the end of the file early is a failure. pread leaves the descriptor's
// own position alone.
bool ReadAllAt(int fd, std::vector<uint8_t>& bytes, off_t offset) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pread(fd, bytes.data() + done, bytes.size() - done, offset + off_t(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

std::optional<std::vector<uint8_t>> ReadFileIn(int folder, const std::string& name, size_t most, std::string& error) {
    FileHandle file = OpenFileIn(folder, name, O_RDONLY, error);
    if (!file.valid()) return std::nullopt;
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) {
        error = name + ": " + std::strerror(errno);
        return std::nullopt;
    }
    // Checked before the buffer is allocated, so an oversized file costs no memory. A file of
    // exactly `most` bytes is accepted.
    if (uint64_t(st.st_size) > most) {
        error = name + " is " + std::to_string(st.st_size) + " bytes long, more than the " + std::to_string(most) +
                " taken";
        return std::nullopt;
    }
    std::vector<uint8_t> bytes(size_t(st.st_size));
    if (!ReadAllAt(file.get(), bytes, 0)) {
        error = "cannot read " + name + ": " + std::strerror(errno ? errno : EIO);
        return std::nullopt;
    }
    return bytes;
}

bool ListFolder(int folder, std::vector<std::string>& names, std::string& error) {
    // The listing reads through a descriptor of its own, which closedir closes.
    const int own = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // On success the stream owns the descriptor; on failure it is still ours, hence the close
    // below.
    DIR* dir = own < 0 ? nullptr : ::fdopendir(own);
    if (!dir) {
        error = std::strerror(errno);
        if (own >= 0) ::close(own);
        return false;
    }
    // readdir returns null both at the end and on an error, and only errno tells them apart, so it
    // must be zero beforehand.
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        // Names are appended in the order the system gives them; `names` is neither cleared nor
        // sorted, and after a read error it keeps those already found.
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    // Saved before closedir, which may change errno.
    const int readError = errno;
    ::closedir(dir);
    if (readError != 0) {
        error = std::strerror(readError);
        return false;
    }
    return true;
}

}  // namespace vx
