// What the storage users (store, and serve for C-MOVE and C-GET) share:
// the presentation contexts to propose for a list of instances and the
// context each instance goes on. Each SOP class is proposed once per
// transfer syntax family: a context with the file's own syntax when that
// is compressed, and for the uncompressed files one context with their
// syntax, explicit and implicit VR little endian, which our writer can
// re-encode into. A compressed file our decoders can decompress also gets
// the uncompressed context of its class, for peers that take no
// compression (dcmtk's storescp by default).
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

class VDicomAssociate;

namespace tool {

struct StoreItem {
    std::string path, sopClass, sopInstance, syntax;
};

// The class, instance and syntax of a Part 10 file (the syntax from its
// meta information, else from how it was read). False when the file is
// not DICOM or lacks either UID.
bool ReadStoreItem(const std::string &path, StoreItem *item, std::string *error);

class StoreProposal {
public:
    // PS3.8 9.3.2.2: context IDs are odd, 1 to 255.
    static constexpr size_t kMaxContexts = 128;

    // A forced syntax replaces every family: each class is proposed with
    // that syntax only.
    explicit StoreProposal(std::string forcedSyntax = "") : forced_(std::move(forcedSyntax)) {}

    // Gives the item's class and family a context unless it has one; false
    // when the 128 IDs are used up.
    bool Add(const StoreItem &item);
    // Adds the contexts to a request.
    void Write(VDicomAssociate &request) const;
    // The context proposed for the item (0 when it was never added).
    unsigned char ContextOf(const StoreItem &item) const;
    size_t size() const { return contexts_.size(); }

private:
    std::string Family(const StoreItem &item) const;
    bool AddContext(const std::string &sopClass, const std::string &family, const std::string &syntax);
    struct Context {
        unsigned char id;
        std::string sopClass;
        std::vector<std::string> syntaxes;
    };
    std::string forced_;
    std::map<std::pair<std::string, std::string>, unsigned char> ids_;
    std::vector<Context> contexts_;
};

// An accepted context of the association that can carry the item: its
// SOP class, and its own syntax or, for an uncompressed item, any
// uncompressed syntax (the writer re-encodes; compressed pixel data goes
// only on its own syntax). A context with the item's own syntax is
// preferred. With decompress given, a compressed item our decoders can
// decompress may take an uncompressed context as the last resort, and
// *decompress says so. 0 when there is none.
unsigned char AcceptedContextFor(VDicomAssociate &accepted, const StoreItem &item, bool *decompress = nullptr);

}  // namespace tool
