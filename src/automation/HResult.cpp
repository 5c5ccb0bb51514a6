/*
 * Maps errno values to result codes, folding related ones together; unlisted values become
 * ERROR_GEN_FAILURE, so a nonzero errno yields a failure code.
 */
#include "automation/HResult.h"

#include <cerrno>

namespace fonexor {

HRESULT HResultFromErrno(int err) {
    switch (err) {
        // Zero counts as success, so pass the errno saved right after the failing call; a value
        // cleared in between would report S_OK.
        case 0:
            return S_OK;
        case ENOENT:
            return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
        case ENOTDIR:
            return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
        case EACCES:
        case EPERM:
        case EROFS:
            return E_ACCESSDENIED;
        case EBADF:
            return E_HANDLE;
        case ENOMEM:
            return E_OUTOFMEMORY;
        case EINVAL:
            return E_INVALIDARG;
        case EEXIST:
            return HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS);
        case ENOSPC:
        case EDQUOT:
            return STG_E_MEDIUMFULL;
        case EBUSY:
        // On Linux EWOULDBLOCK and EAGAIN are the same number, so a separate EAGAIN case would be
        // a duplicate label and not compile.
        case EWOULDBLOCK:
            return HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION);
        case ENOTEMPTY:
            return HRESULT_FROM_WIN32(ERROR_DIR_NOT_EMPTY);
        case ENAMETOOLONG:
            return HRESULT_FROM_WIN32(ERROR_INVALID_NAME);
        case ETIMEDOUT:
            return HRESULT_FROM_WIN32(ERROR_TIMEOUT);
        case ECANCELED:
            return HRESULT_FROM_WIN32(ERROR_CANCELLED);
        case EPIPE:
            return HRESULT_FROM_WIN32(ERROR_BROKEN_PIPE);
        case ENOTSUP:
            return HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);
        default:
            return HRESULT_FROM_WIN32(ERROR_GEN_FAILURE);
    }
}

}  // namespace fonexor
