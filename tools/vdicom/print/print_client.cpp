/*
 * Turns what a print session reports into text for the console. The two event handlers write
 * status events to standard output as they arrive, PrintResultText makes a message from a result
 * code and the details the client holds, and ParseTimeout checks a time-out given as text. No
 * state is kept here between calls.
 */
#include "print/print_client.h"

#include <cstdio>
#include <cstdlib>

namespace tool {

// Event types 0 to 3 index kTypes and a higher one prints as "?"; the colon and status text appear
// only when info and its string are both non-null.
void PrintClient::OnPrinterReport(unsigned short eventTypeId, tagPRINTERREPORTINFO *info) {
    static const char *const kTypes[] = {"", "NORMAL", "WARNING", "FAILURE"};
    std::printf("printer event %s%s%s\n", eventTypeId <= 3 ? kTypes[eventTypeId] : "?",
                info && info->pszPrinterStatusInfo ? ": " : "",
                info && info->pszPrinterStatusInfo ? info->pszPrinterStatusInfo : "");
}

void PrintClient::OnPrintJobReport(const char *printJob, unsigned short eventTypeId, tagPRINTJOBREPORTINFO *info) {
    static const char *const kTypes[] = {"", "PENDING", "PRINTING", "DONE", "FAILURE"};
    std::printf("print job %s %s%s%s\n", printJob, eventTypeId <= 4 ? kTypes[eventTypeId] : "?",
                info && info->pszExecutionStatusInfo ? ": " : "",
                info && info->pszExecutionStatusInfo ? info->pszExecutionStatusInfo : "");
}

// client must be the object whose operation gave result, because the reject, status and abort
// details are read from it. A code without a case comes back as the bare number.
std::string PrintResultText(int result, VDicomPrintSCU &client) {
    char text[160];
    switch (result) {
        case DICOM_RESULT_PRINT_CLASS_NOT_ACCEPTED:
            std::snprintf(text, sizeof text, "%d (the printer did not accept the SOP class)", result);
            break;
        case DICOM_RESULT_PRINT_TIMEOUT: std::snprintf(text, sizeof text, "%d (no answer within the time-out)", result); break;
        case DICOM_RESULT_PRINT_ASSOCIATION_REJECTED: {
            unsigned char r = 0, s = 0, why = 0;
            client.GetAssociateRejectInfo(&r, &s, &why);
            std::snprintf(text, sizeof text, "%d (association rejected: result %u, source %u, reason %u)", result, r, s,
                          why);
            break;
        }
        case DICOM_RESULT_PRINT_STATUS_FAILED:
            std::snprintf(text, sizeof text, "%d (status 0x%04X)", result, client.GetLastOperationStatus());
            break;
        case DICOM_RESULT_PRINT_RELEASED: std::snprintf(text, sizeof text, "%d (the printer released the association)", result); break;
        case DICOM_RESULT_PRINT_ABORTED: {
            unsigned char s = 0, why = 0;
            client.GetAbortInfo(&s, &why);
            std::snprintf(text, sizeof text, "%d (the printer aborted: source %u, reason %u)", result, s, why);
            break;
        }
        case DICOM_RESULT_PRINT_CONNECTION_LOST: std::snprintf(text, sizeof text, "%d (connection lost)", result); break;
        case DICOM_RESULT_UNSUPPORTED_COMPRESSION:
            std::snprintf(text, sizeof text, "%d (compressed pixel data: decompress the image first)", result);
            break;
        case DICOM_RESULT_UNSUPPORTED_PHOTOMETRIC:
            std::snprintf(text, sizeof text, "%d (photometric interpretation or bit depth not printable)", result);
            break;
        default: std::snprintf(text, sizeof text, "%d", result); break;
    }
    return text;
}

bool ParseTimeout(const char *text, unsigned short *seconds) {
    char *end = nullptr;
    long v = std::strtol(text, &end, 10);
    // end stops at the first character strtol could not use, so "30s" is refused, as are "", "0"
    // and "3601". The range check precedes the cast, so the value fits; on false *seconds keeps
    // its old value.
    if (!*text || *end || v < 1 || v > 3600) return false;
    *seconds = static_cast<unsigned short>(v);
    return true;
}

}  // namespace tool
