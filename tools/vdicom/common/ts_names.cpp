/*
 * Maps the short names and UIDs of transfer syntaxes to each other through one constant table. The
 * lookups return pointers into that table or copies of its UIDs, so callers have nothing to free.
 */
#include "ts_names.h"

#include <cstring>

#include "messages.h"
#include "net_tool.h"

namespace tool {

namespace {

// The order matters: CompressedSyntaxOfName skips the first four rows by position, so a new
// uncompressed syntax needs that offset changed. The null row ends every loop over the table.
constexpr TransferSyntaxName kNames[] = {
    {"implicit", "1.2.840.10008.1.2"},
    {"explicit", "1.2.840.10008.1.2.1"},
    {"big-endian", "1.2.840.10008.1.2.2"},
    {"deflate", "1.2.840.10008.1.2.1.99"},
    {"rle", "1.2.840.10008.1.2.5"},
    {"jpeg-baseline", "1.2.840.10008.1.2.4.50"},
    {"jpeg-extended", "1.2.840.10008.1.2.4.51"},
    {"jpeg-lossless", "1.2.840.10008.1.2.4.57"},
    {"jpeg-lossless-sv1", "1.2.840.10008.1.2.4.70"},
    {"j2k-lossless", "1.2.840.10008.1.2.4.90"},
    {"j2k", "1.2.840.10008.1.2.4.91"},
    {"jpegls-lossless", "1.2.840.10008.1.2.4.80"},
    {"jpegls-near", "1.2.840.10008.1.2.4.81"},
    {nullptr, nullptr},
};

}  // namespace

const TransferSyntaxName *TransferSyntaxNames() { return kNames; }

std::string TransferSyntaxOfName(const char *nameOrUid) {
    if (!nameOrUid) return "";
    for (const TransferSyntaxName *n = kNames; n->name; ++n)
        if (!std::strcmp(nameOrUid, n->name) || !std::strcmp(nameOrUid, n->uid)) return n->uid;
    // A UID outside the table still passes if the dictionary knows it as a transfer syntax, so
    // this accepts more than TransferSyntaxNameList shows.
    if (IsUid(nameOrUid) && IsKnownTransferSyntax(nameOrUid)) return nameOrUid;
    return "";
}

// Matching is exact and case-sensitive: "rle" finds its row, "RLE" gives null.
const TransferSyntaxName *CompressedSyntaxOfName(const char *nameOrUid) {
    if (!nameOrUid) return nullptr;
    // The first four rows are the uncompressed ones.
    for (const TransferSyntaxName *n = kNames + 4; n->name; ++n)
        if (!std::strcmp(nameOrUid, n->name) || !std::strcmp(nameOrUid, n->uid)) return n;
    return nullptr;
}

std::string TransferSyntaxNameList() {
    std::string list;
    for (const TransferSyntaxName *n = kNames; n->name; ++n) list += (list.empty() ? "" : ", ") + std::string(n->name);
    return list;
}

}  // namespace tool
