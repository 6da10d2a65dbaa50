// The transfer syntaxes a user names on the command line (--ts): short
// names for the ones the library writes, beside their UIDs.
#pragma once

#include <string>

namespace tool {

struct TransferSyntaxName {
    const char *name, *uid;
};

// The table, ending with a null name.
const TransferSyntaxName *TransferSyntaxNames();

// The UID of a name of the table, or the argument itself when it is a
// transfer syntax UID of the UID dictionary; empty otherwise.
std::string TransferSyntaxOfName(const char *nameOrUid);

// The entry of a compressed syntax by name or UID; null otherwise.
const TransferSyntaxName *CompressedSyntaxOfName(const char *nameOrUid);

// "implicit, explicit, ..., jpegls-near": for usage errors.
std::string TransferSyntaxNameList();

}  // namespace tool
