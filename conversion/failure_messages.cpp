#include "conversion/failure_messages.h"

#include <array>
#include <cerrno>

namespace datconv {
namespace {

struct Row {
    int err;
    std::string_view message;
};

// By meaning: a refused access, a write-protected or busy file, a missing
// device... Rows whose meaning depends on the operation are decided below.
constexpr std::array kTable{
    Row{EACCES, msg::accessError},        Row{EPERM, msg::accessError},
    Row{EISDIR, msg::accessError},        Row{ELOOP, msg::accessError},
    Row{EROFS, msg::permissionDenied},    Row{ETXTBSY, msg::permissionDenied},
    Row{EBUSY, msg::permissionDenied},    Row{EAGAIN, msg::permissionDenied},
    Row{EEXIST, msg::fileAlreadyExists},  Row{ENOTEMPTY, msg::fileAlreadyExists},
    Row{EXDEV, msg::renameAcrossDisks},   Row{EMFILE, msg::tooManyFiles},
    Row{ENFILE, msg::tooManyFiles},       Row{EFBIG, msg::diskFull},
    Row{ENAMETOOLONG, msg::pathNotFound}, Row{ENOMEDIUM, msg::diskNotReady},
    Row{ENXIO, msg::deviceUnavailable},   Row{ENODEV, msg::deviceUnavailable},
    Row{EMEDIUMTYPE, msg::diskMediaError},
};

bool writesData(FileOp op) { return op == FileOp::write || op == FileOp::sync || op == FileOp::close; }

}  // namespace

std::string_view failureMessage(FileOp op, int err) {
    switch (err) {
    case ENOENT:
        // A missing name to open lies in a missing directory (open creates
        // missing files), and so does a directory that is gone while we are
        // in it; a name to delete, rename or look at is itself missing.
        return op == FileOp::create || op == FileOp::open || op == FileOp::lock || op == FileOp::list
                   ? msg::pathNotFound
                   : msg::fileNotFound;
    case ENOTDIR:
        return op == FileOp::remove ? msg::fileNotFound : msg::pathNotFound;
    case ENOSPC:
    case EDQUOT:
        // No room for data, or no room for one more name in the directory.
        return writesData(op) ? msg::diskFull : msg::tooManyFiles;
    case EIO:
        return writesData(op) ? msg::deviceFault : msg::deviceIoError;
    default:
        break;
    }
    for (const Row& row : kTable)
        if (row.err == err) return row.message;
    return op == FileOp::rename ? msg::illegalFunctionCall : msg::deviceIoError;
}

}  // namespace datconv
