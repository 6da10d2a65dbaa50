/*
 * Turns numeric outcomes into message text: a switch or table picks the words, and the numbers are
 * appended so that a value without words can still be looked up. Library and network results both
 * end in the bracketed form built by Bracketed, while association rejects and aborts spell their
 * fields out in parentheses. PathProblem and AeTitleProblem work the other way round: they look
 * for a fault and return an empty string when there is none, so a caller tests for empty. Nothing
 * is kept between calls.
 */
#include "messages.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "vdicom/dictionary.h"
#include "vdicom/frame.h"
#include "vdicom/net.h"

namespace tool {
namespace {

// The leading space is part of the result, so callers append it directly to their words. A null or
// empty name leaves the number alone: code 35 without a name gives " [35]".
std::string Bracketed(unsigned code, const char *name) {
    return " [" + std::to_string(code) + (name && *name ? std::string(" ") + name : std::string()) + "]";
}

// Null means that this code has no words here; ResultWords then says "failed" and leaves the
// detail to the code and the library's name for it.
const char *ResultText(unsigned short result) {
    switch (result) {
        case DICOM_RESULT_NO_MEMORY: return "out of memory";
        case DICOM_RESULT_OPEN_FAILED: return "cannot be opened";
        case DICOM_RESULT_READ_FAILED: return "read error";
        case DICOM_RESULT_WRITE_FAILED: return "write error";
        case DICOM_RESULT_SEEK_FAILED: return "seek error";
        case DICOM_RESULT_END_OF_DATA: return "ends in the middle of an element";
        case DICOM_RESULT_BAD_FORMAT: return "not a DICOM file or data set (no element could be read)";
        case DICOM_RESULT_BAD_PARAMETER: return "an argument was refused";
        case DICOM_RESULT_BAD_VALUE: return "a value does not fit its element";
        case DICOM_RESULT_UNSUPPORTED_COMPRESSION: return "compression not supported";
        case DICOM_RESULT_NOT_SUPPORTED: return "not supported";
        default: return nullptr;
    }
}

}  // namespace

std::string ResultWords(unsigned short result) {
    const char *text = ResultText(result);
    const char *name = V_DicomGetResultName(result);
    return std::string(text ? text : "failed") + Bracketed(result, name);
}

// The order of the tests matters: a directory can pass the R_OK test, so it is ruled out first.
// stat follows symbolic links, so a dangling link is reported as a missing file.
std::string PathProblem(const char *path) {
    struct stat st;
    if (::stat(path, &st) != 0) return std::strerror(errno);
    if (S_ISDIR(st.st_mode)) return "is a directory";
    if (::access(path, R_OK) != 0) return std::strerror(errno);
    // Only a regular file is judged by its size; a FIFO or a device can report 0 and still deliver
    // data.
    if (S_ISREG(st.st_mode) && st.st_size == 0) return "empty file (no DICOM data set)";
    return {};
}

// The bracketed number is the code passed in, not the errno whose text is borrowed for it.
std::string NetWords(int error) {
    const char *text = nullptr;
    switch (error) {
        // The NET_ERROR_ codes are translated to the system's errno values one by one, so that
        // strerror can supply the usual wording.
        case NET_ERROR_ACCES: text = std::strerror(EACCES); break;
        case NET_ERROR_ADDRINUSE: text = std::strerror(EADDRINUSE); break;
        case NET_ERROR_ADDRNOTAVAIL: text = std::strerror(EADDRNOTAVAIL); break;
        case NET_ERROR_CONNABORTED: text = std::strerror(ECONNABORTED); break;
        case NET_ERROR_CONNREFUSED: text = std::strerror(ECONNREFUSED); break;
        case NET_ERROR_CONNRESET: text = std::strerror(ECONNRESET); break;
        case NET_ERROR_NETUNREACH: text = std::strerror(ENETUNREACH); break;
        case NET_ERROR_TIMEDOUT: text = std::strerror(ETIMEDOUT); break;
        case NET_ERROR_MFILE: text = std::strerror(EMFILE); break;
        case NET_ERROR_INVAL: text = std::strerror(EINVAL); break;
        case NET_ERROR_HOST_NOT_FOUND: text = "host not found"; break;
        case NET_ERROR_NO_DATA: text = "the host name has no address"; break;
        case NET_ERROR_TRY_AGAIN: text = "host name look-up failed for now; try again"; break;
        case NET_ERROR_NO_RECOVERY: text = "host name look-up failed"; break;
        case NET_ERROR_NOTINITIALISED: text = "the network is not started"; break;
        case NET_ERROR_NO_TRANSFER_SYNTAX: text = "no transfer syntax in common"; break;
        case NET_ERROR_UNEXPECTED_PDU: text = "the peer sent a PDU out of turn"; break;
        case NET_ERROR_TLS_FAILED: text = "the TLS link failed"; break;
        // Library results arrive through the same int as network errors, so both kinds share this
        // switch and their values must stay distinct for it to compile.
        case DICOM_RESULT_NO_MEMORY: text = "out of memory"; break;
        case DICOM_RESULT_BAD_PARAMETER: text = "an argument was refused (too long or empty?)"; break;
        default: break;
    }
    // The range is checked before the cast: 65537 would otherwise narrow to 1 and be given the
    // name of an unrelated result.
    const char *name = error >= 0 && error <= 0xFFFF ? V_DicomGetResultName(static_cast<unsigned short>(error)) : nullptr;
    return std::string(text ? text : "network error") + Bracketed(static_cast<unsigned>(error), text ? nullptr : name);
}

// Fields with unknown values add no words, but the three numbers are printed regardless. Result 2,
// source 3, reason 1 gives "rejected transiently by the service provider (presentation): temporary
// congestion (result 2, source 3, reason 1)".
std::string RejectWords(unsigned result, unsigned source, unsigned reason) {
    // PS3.8 9.3.4, table 9-21.
    std::string out = result == 1 ? "rejected permanently" : result == 2 ? "rejected transiently" : "rejected";
    const char *why = nullptr;
    // A reason has a meaning only together with its source: reason 2 is the application context
    // name for source 1, the protocol version for source 2 and a local limit for source 3.
    switch (source) {
        case 1:
            out += " by the service user";
            why = reason == 1 ? "no reason given"
                  : reason == 2 ? "application context name not supported"
                  : reason == 3 ? "calling AE title not recognized"
                  : reason == 7 ? "called AE title not recognized" : nullptr;
            break;
        case 2:
            out += " by the service provider (ACSE)";
            why = reason == 1 ? "no reason given" : reason == 2 ? "protocol version not supported" : nullptr;
            break;
        case 3:
            out += " by the service provider (presentation)";
            why = reason == 1 ? "temporary congestion" : reason == 2 ? "local limit exceeded" : nullptr;
            break;
        default: break;
    }
    if (why) out += std::string(": ") + why;
    return out + " (result " + std::to_string(result) + ", source " + std::to_string(source) + ", reason " +
           std::to_string(reason) + ")";
}

std::string AbortWords(unsigned source, unsigned reason) {
    // PS3.8 9.3.8, table 9-26.
    std::string out = source == 0 ? "aborted by the peer (service user)"
                      : source == 2 ? "aborted by the peer's service provider" : "aborted";
    // The reason is put into words only for an abort by the service provider; for other sources
    // just its number is shown.
    if (source == 2) {
        // Indexed by the reason itself. The null at 3 keeps the later texts at their numbers, and
        // the bound of 7 below must follow the table's length.
        static const char *const kReasons[] = {"reason not specified", "unrecognized PDU", "unexpected PDU", nullptr,
                                               "unrecognized PDU parameter", "unexpected PDU parameter",
                                               "invalid PDU parameter value"};
        if (reason < 7 && kReasons[reason]) out += std::string(": ") + kReasons[reason];
    }
    return out + " (source " + std::to_string(source) + ", reason " + std::to_string(reason) + ")";
}

std::string AeTitleProblem(const char *what, const std::string &title) {
    if (title.size() <= 16) {
        // The search finds nothing both in an empty title and in one made of spaces, so both count
        // as empty.
        if (title.find_first_not_of(' ') == std::string::npos)
            return std::string(what) + " AE title is empty";
        return {};
    }
    return std::string(what) + " AE title \"" + title + "\" is " + std::to_string(title.size()) +
           " characters long; at most 16 (PS3.5 6.2, AE)";
}

// Compressed syntaxes have a dictionary type of their own, so both types must be accepted; a UID
// the dictionary lacks gives false.
bool IsKnownTransferSyntax(const std::string &uid) {
    const _DICOMUID *entry = V_DicomFindUID(uid.c_str());
    return entry && (entry->type == DICOM_UID_TRANSFER_SYNTAX || entry->type == DICOM_UID_COMPRESSED_TRANSFER_SYNTAX);
}

}  // namespace tool
