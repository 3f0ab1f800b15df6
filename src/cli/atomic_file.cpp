// Files that appear whole or not at all: written beside the target and
// renamed over it, with the temporaries removed when a signal ends the
// run; and whether two names are one file to write.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "output.h"

namespace bvp::cli {

namespace {

// Where a signal ends the run, the temporary files go with it.
const int maxTemporaries = 4;
char temporaries[maxTemporaries][4096];
volatile std::sig_atomic_t temporaryCount = 0;

extern "C" void removeTemporaries(int signal) {
    for (int k = 0; k < maxTemporaries && k < temporaryCount; ++k)
        if (temporaries[k][0]) unlink(temporaries[k]);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void remember(const std::string& path) {
    static bool handled = false;
    if (!handled) {
        for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT}) std::signal(s, removeTemporaries);
        handled = true;
    }
    for (int k = 0; k < maxTemporaries; ++k)
        if (!temporaries[k][0] && path.size() < sizeof temporaries[k]) {
            std::memcpy(temporaries[k], path.c_str(), path.size() + 1);
            if (k >= temporaryCount) temporaryCount = k + 1;
            return;
        }
}

void forget(const std::string& path) {
    for (int k = 0; k < maxTemporaries && k < temporaryCount; ++k)
        if (path == temporaries[k]) temporaries[k][0] = 0;
}

// The file that writing to `target` replaces or creates: symbolic links
// followed, a dangling one to the file it names, and the folder resolved.
std::string whereWritten(const std::string& target) {
    std::string at = target;
    for (int links = 0; links < 40; ++links) {
        if (char* resolved = realpath(at.c_str(), nullptr)) {
            std::string r = resolved;
            std::free(resolved);
            return r;
        }
        struct stat st;
        if (lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
        std::vector<char> to(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4096) + 1);
        ssize_t n = readlink(at.c_str(), to.data(), to.size() - 1);
        if (n <= 0) break;
        std::string named(to.data(), static_cast<size_t>(n));
        size_t slash = at.rfind('/');
        at = named[0] == '/' || slash == std::string::npos ? named : at.substr(0, slash + 1) + named;
    }
    // A file still to be made: its folder resolved, its name as given.
    size_t slash = at.rfind('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : at.substr(0, slash);
    std::string base = slash == std::string::npos ? at : at.substr(slash + 1);
    if (char* resolved = realpath(folder.c_str(), nullptr)) {
        std::string r = resolved;
        std::free(resolved);
        return (r == "/" ? "" : r) + "/" + base;
    }
    return at;
}

} // namespace

bool sameFile(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    bool ea = stat(a.c_str(), &sa) == 0, eb = stat(b.c_str(), &sb) == 0;
    // Devices and pipes are written as they are: /dev/null twice is fine.
    if ((ea && !S_ISREG(sa.st_mode)) || (eb && !S_ISREG(sb.st_mode))) return false;
    if (ea && eb) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    return whereWritten(a) == whereWritten(b);
}

bool AtomicFile::open(const std::string& target, std::string& error) {
    path = target;
    // A device or a pipe (a fifo, /dev/null) is written as it is: it cannot
    // be replaced, and renaming over it would replace the device itself. So
    // is a descriptor the caller gave (/dev/stdout, /dev/fd/3), which stays
    // theirs even when it is a file.
    struct stat st;
    int descriptor = -1;
    {
        char link[64] = {0};
        std::string named = readlink(target.c_str(), link, sizeof link - 1) > 0 ? link : target;
        for (const char* prefix : {"/proc/self/fd/", "/dev/fd/"})
            if (named.compare(0, std::strlen(prefix), prefix) == 0)
                descriptor = std::atoi(named.c_str() + std::strlen(prefix));
        if (target == "/dev/stdout") descriptor = 1;
        if (target == "/dev/stderr") descriptor = 2;
    }
    if (descriptor >= 0) {
        // The caller's own descriptor: written through as it stands, at its
        // own offset, as if bvp had printed to it.
        int fd = dup(descriptor);
        file = fd >= 0 ? fdopen(fd, "w") : nullptr;
        if (!file) {
            error = std::strerror(errno);
            if (fd >= 0) close(fd);
            return false;
        }
        return true;
    }
    bool exists = stat(target.c_str(), &st) == 0;
    // Links that name each other name no file: there is nothing to replace,
    // and the link itself is not the user's output.
    if (!exists && errno == ELOOP) {
        error = std::strerror(ELOOP);
        return false;
    }
    if (exists && !S_ISREG(st.st_mode)) {
        if (S_ISDIR(st.st_mode)) {
            error = "it is a folder";
            return false;
        }
        file = std::fopen(target.c_str(), "w");
        if (!file) {
            error = std::strerror(errno);
            return false;
        }
        return true;
    }
    // Through a symbolic link, the file it names is the one replaced, not
    // the link; a dangling one creates it.
    std::string real = whereWritten(target);
    path = real;
    size_t slash = real.rfind('/');
    dir = slash == std::string::npos ? "." : real.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? real : real.substr(slash + 1);
    if (base.empty()) {
        error = "it names a folder, not a file";
        return false;
    }
    // The temporary's name must fit the folder's limit on names as the
    // target's does: a long name is cut in it.
    long most = pathconf(dir.c_str(), _PC_NAME_MAX);
    size_t room = most > 8 ? static_cast<size_t>(most) - 8 : 247;
    pattern = (slash == std::string::npos ? "" : dir) + "." + base.substr(0, room) + ".XXXXXX";
    // A file that is replaced keeps its permissions and, where the process
    // may give them, its owner and group; a new one gets what the umask
    // leaves of 0666, not mkstemp's 0600.
    mode_t mask = umask(0);
    umask(mask);
    mode_t mode = exists ? (st.st_mode & 07777) : (0666 & ~mask);
    // Unnamed until it is complete, where the system allows: a run killed
    // while solving (SIGKILL included) then leaves nothing behind.
    // Elsewhere (no O_TMPFILE on the file system, no /proc) a named
    // temporary, which a signal that can be caught removes.
    int fd = -1;
#ifdef O_TMPFILE
    if (access("/proc/self/fd", X_OK) == 0) fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    unnamed = fd >= 0;
#endif
    if (fd < 0) {
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        fd = mkstemp(name.data());
        if (fd < 0) {
            error = std::strerror(errno);
            return false;
        }
        temporary = name.data();
        remember(temporary);
    }
    // Where the owner is not the process's to give, the group alone; else
    // the new file stays the process's own.
    if (exists && fchown(fd, st.st_uid, st.st_gid) != 0 && fchown(fd, static_cast<uid_t>(-1), st.st_gid) != 0)
        errno = 0;
    fchmod(fd, mode);
    file = fdopen(fd, "w");
    if (!file) {
        error = std::strerror(errno);
        close(fd);
        abandon();
        return false;
    }
    return true;
}

bool AtomicFile::commit(std::string& error) {
    if (!file) return false;
    bool ok = std::fflush(file) == 0 && !std::ferror(file) &&
              ((temporary.empty() && !unnamed) || fsync(fileno(file)) == 0);
    int saved = errno;
    if (ok && unnamed) {
        // The complete file gets a name beside the target, then the
        // target's. mkstemp only draws a fresh name, which the link takes.
        std::string from = "/proc/self/fd/" + std::to_string(fileno(file));
        for (int tries = 0; ok && temporary.empty() && tries < 100; ++tries) {
            std::vector<char> name(pattern.begin(), pattern.end());
            name.push_back('\0');
            int probe = mkstemp(name.data());
            if (probe < 0) {
                ok = false;
                saved = errno;
                break;
            }
            close(probe);
            unlink(name.data());
            if (linkat(AT_FDCWD, from.c_str(), AT_FDCWD, name.data(), AT_SYMLINK_FOLLOW) == 0) {
                temporary = name.data();
                remember(temporary);
            } else if (errno != EEXIST) {
                ok = false;
                saved = errno;
            }
        }
        if (ok && temporary.empty()) ok = false, saved = EEXIST;
    }
    bool named = !temporary.empty() || unnamed;
    unnamed = false;
    if (std::fclose(file) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    file = nullptr;
    if (!named) {
        if (!ok) error = std::strerror(saved);
        return ok;
    }
    if (ok && std::rename(temporary.c_str(), path.c_str()) != 0) {
        ok = false;
        saved = errno;
    }
    if (!ok) {
        error = std::strerror(saved);
        abandon();
        return false;
    }
    forget(temporary);
    temporary.clear();
    return true;
}

void AtomicFile::abandon() {
    if (file) std::fclose(file);
    file = nullptr;
    if (!temporary.empty()) {
        unlink(temporary.c_str());
        forget(temporary);
        temporary.clear();
    }
}

} // namespace bvp::cli
