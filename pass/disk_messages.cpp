#include "pass/disk_messages.h"

#include "pass/failure_messages.h"

namespace datconv {

std::string_view failureMessage(DiskOp op, DiskCause cause) {
    switch (cause) {
    case DiskCause::fileNotFound: return msg::fileNotFound;
    case DiskCause::pathNotFound: return msg::pathNotFound;
    case DiskCause::alreadyExists: return msg::fileAlreadyExists;
    case DiskCause::accessDenied: return msg::accessError;
    // A sharing or lock violation and a write-protected disk were one DOS
    // message.
    case DiskCause::sharingViolation:
    case DiskCause::writeProtected: return msg::permissionDenied;
    case DiskCause::tooManyFiles: return msg::tooManyFiles;
    case DiskCause::diskFull: return msg::diskFull;
    case DiskCause::acrossDisks: return msg::renameAcrossDisks;
    case DiskCause::notReady: return msg::diskNotReady;
    case DiskCause::noDevice: return msg::deviceUnavailable;
    case DiskCause::badMedium: return msg::diskMediaError;
    case DiskCause::deviceFault: return msg::deviceFault;
    case DiskCause::ioError: return msg::deviceIoError;
    case DiskCause::none:  // not a failure; callers never ask
    case DiskCause::interrupted:  // retried; reaches a report only if a caller gives up
    case DiskCause::unsupported:
    case DiskCause::other: break;
    }
    // A rename that fails for a reason of its own was an illegal function
    // call; anything else unnamed is a device error.
    return op == DiskOp::rename ? msg::illegalFunctionCall : msg::deviceIoError;
}

}  // namespace datconv
