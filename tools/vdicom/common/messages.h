// Errors in words: what a result code, a network error or an association
// reject means, each with its code in brackets for those who look it up.
#pragma once

#include <string>

namespace tool {

// "cannot be read as DICOM [8 DICOM_RESULT_BAD_FORMAT]" and the like.
std::string ResultWords(unsigned short result);
// Why a path cannot be loaded before the library is asked: "No such file
// or directory", "is a directory", "empty file"; "" when it is a readable
// non-empty file (or a FIFO, a device: read as a stream).
std::string PathProblem(const char *path);
// A network result: "Connection refused [35]", "address already in use
// [31]", "host not found [58]"; the library's names for its own codes.
std::string NetWords(int error);
// The A-ASSOCIATE-RJ fields as PS3.8 9.3.4 names them: "rejected
// permanently by the service user: called AE title not recognized (result
// 1, source 1, reason 7)".
std::string RejectWords(unsigned result, unsigned source, unsigned reason);
// The A-ABORT fields (PS3.8 9.3.8).
std::string AbortWords(unsigned source, unsigned reason);
// "AE title "..." is 23 characters long; at most 16" when too long (PS3.5
// 6.2 AE), "" otherwise.
std::string AeTitleProblem(const char *what, const std::string &title);

// A UID the UID dictionary holds as a transfer syntax.
bool IsKnownTransferSyntax(const std::string &uid);

}  // namespace tool
