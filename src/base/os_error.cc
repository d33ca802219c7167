/*
 * Maps errno values to fixed lower-case texts, which Error::FromErrno uses as messages. Because
 * the table does not ask the C library, the texts do not change with the locale or platform.
 */
#include "base/os_error.h"

#include <cerrno>

#include <fmt/format.h>

namespace orvell {

// The cases use the errno names, not numbers, since the numbers differ between systems.
std::string OsErrorText(int code) {
  switch (code) {
    case EPERM: return "operation not permitted";
    case ENOENT: return "no such file or directory";
    case ESRCH: return "no such process";
    case EINTR: return "interrupted system call";
    case EIO: return "input/output error";
    case ENXIO: return "device not configured";
    case E2BIG: return "argument list too long";
    case ENOEXEC: return "exec format error";
    case EBADF: return "bad file descriptor";
    case ECHILD: return "no child processes";
    case EDEADLK: return "resource deadlock avoided";
    case ENOMEM: return "cannot allocate memory";
    case EACCES: return "permission denied";
    case EFAULT: return "bad address";
    case EBUSY: return "resource busy";
    case EEXIST: return "file exists";
    case EXDEV: return "cross-device link";
    case ENODEV: return "operation not supported by device";
    case ENOTDIR: return "not a directory";
    case EISDIR: return "is a directory";
    case EINVAL: return "invalid argument";
    case ENFILE: return "too many open files in system";
    case EMFILE: return "too many open files";
    case ENOTTY: return "inappropriate ioctl for device";
    case ETXTBSY: return "text file busy";
    case EFBIG: return "file too large";
    case ENOSPC: return "no space left on device";
    case ESPIPE: return "illegal seek";
    case EROFS: return "read-only file system";
    case EMLINK: return "too many links";
    case EPIPE: return "broken pipe";
    // On Linux EWOULDBLOCK has the same value, so it gets this text too. A case of its own would
    // be a duplicate label and would not compile.
    case EAGAIN: return "resource temporarily unavailable";
    case ENAMETOOLONG: return "file name too long";
    case ELOOP: return "too many levels of symbolic links";
    case ENOTEMPTY: return "directory not empty";
    case EDQUOT: return "disc quota exceeded";
    case ENOSYS: return "function not implemented";
    // Linux gives EOPNOTSUPP the same value, so failed socket operations can end up here as well.
    case ENOTSUP: return "operation not supported";
    case EOVERFLOW: return "value too large to be stored in data type";
    case ECANCELED: return "operation canceled";
    case ETIMEDOUT: return "operation timed out";
    case ECONNREFUSED: return "connection refused";
    case ECONNRESET: return "connection reset by peer";
    case EADDRINUSE: return "address already in use";
    case EADDRNOTAVAIL: return "can't assign requested address";
    case ENETUNREACH: return "network is unreachable";
    case EHOSTUNREACH: return "no route to host";
    // Codes without a case, 0 included, keep their number in the text: 200 becomes "errno 200".
    default: return fmt::format("errno {}", code);
  }
}

}  // namespace orvell
