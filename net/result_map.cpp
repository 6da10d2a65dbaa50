/*
 * Translates failures of socket calls and of getaddrinfo into network result codes. Socket errors
 * are looked up in a constant table, resolver errors in a switch that falls back on the socket
 * lookup when the resolver reports a system error. Neither function keeps state, and a value
 * without a mapping becomes NET_ERROR_OTHER.
 */
#include "net/result_map.h"

#include <netdb.h>

#include <cerrno>

#include "vdicom/net.h"

namespace vdicom::detail {
namespace {

struct ErrnoCode {
    int error;
    int code;
};

// The socket failures that the result codes name, with the Linux errno
// that means the same; a few errno values share a code.
constexpr ErrnoCode kErrnoCodes[] = {
    {EACCES, NET_ERROR_ACCES},
    {EPERM, NET_ERROR_ACCES},
    {EADDRINUSE, NET_ERROR_ADDRINUSE},
    {EADDRNOTAVAIL, NET_ERROR_ADDRNOTAVAIL},
    {EAFNOSUPPORT, NET_ERROR_AFNOSUPPORT},
    {ECONNABORTED, NET_ERROR_CONNABORTED},
    {ECONNREFUSED, NET_ERROR_CONNREFUSED},
    {ECONNRESET, NET_ERROR_CONNRESET},
    {EDESTADDRREQ, NET_ERROR_DESTADDRREQ},
    {EFAULT, NET_ERROR_FAULT},
    {EINPROGRESS, NET_ERROR_INPROGRESS},
    {EALREADY, NET_ERROR_INPROGRESS},
    {EINTR, NET_ERROR_INTR},
    {EINVAL, NET_ERROR_INVAL},
    {EISCONN, NET_ERROR_ISCONN},
    {EMFILE, NET_ERROR_MFILE},
    {ENFILE, NET_ERROR_MFILE},
    {EMSGSIZE, NET_ERROR_MSGSIZE},
    {ENETDOWN, NET_ERROR_NETDOWN},
    {ENETRESET, NET_ERROR_NETRESET},
    {ENETUNREACH, NET_ERROR_NETUNREACH},
    {ENOBUFS, NET_ERROR_NOBUFS},
    {ENOMEM, NET_ERROR_NOBUFS},
    {ENOTCONN, NET_ERROR_NOTCONN},
    {ENOTSOCK, NET_ERROR_NOTSOCK},
    {EBADF, NET_ERROR_NOTSOCK},
    {EOPNOTSUPP, NET_ERROR_OPNOTSUPP},
    {EPROTONOSUPPORT, NET_ERROR_PROTONOSUPPORT},
    {EPROTOTYPE, NET_ERROR_PROTOTYPE},
    {ESHUTDOWN, NET_ERROR_SHUTDOWN},
    {EPIPE, NET_ERROR_SHUTDOWN},
    {ESOCKTNOSUPPORT, NET_ERROR_SOCKTNOSUPPORT},
    {ETIMEDOUT, NET_ERROR_TIMEDOUT},
    {EAGAIN, NET_ERROR_WOULDBLOCK},
};

}  // namespace

// Scans the table from the top and returns the code of the first match, so EPIPE gives
// NET_ERROR_SHUTDOWN just as ESHUTDOWN does.
int MapSocketError(int error) {
    if (error == 0) return 0;
    // On Linux EWOULDBLOCK has the same value as EAGAIN, whose table row gives the same code.
    if (error == EWOULDBLOCK) return NET_ERROR_WOULDBLOCK;
    for (const ErrnoCode &e : kErrnoCodes)
        if (e.error == error) return e.code;
    return NET_ERROR_OTHER;
}

int MapResolveError(int error) {
    switch (error) {
    case 0: return 0;
    case EAI_NONAME: return NET_ERROR_HOST_NOT_FOUND;
#ifdef EAI_NODATA
    case EAI_NODATA: return NET_ERROR_NO_DATA;
#endif
    case EAI_ADDRFAMILY: return NET_ERROR_NO_DATA;
    case EAI_FAIL: return NET_ERROR_NO_RECOVERY;
    case EAI_AGAIN: return NET_ERROR_TRY_AGAIN;
    case EAI_MEMORY: return NET_ERROR_NOBUFS;
    // The cause is in errno here, so this must run right after getaddrinfo on the same thread,
    // before another call overwrites errno.
    case EAI_SYSTEM: return MapSocketError(errno);
    default: return NET_ERROR_OTHER;
    }
}

}  // namespace vdicom::detail
