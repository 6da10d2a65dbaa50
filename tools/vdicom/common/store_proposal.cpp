/*
 * Reads what identifies each file to send, groups the files into presentation contexts, and finds
 * the context each can travel on once the peer has answered. Items from ReadStoreItem go through
 * Add before Write puts the contexts into the request; AcceptedContextFor then works on the
 * accepted association. A context is keyed by SOP class and family, and the ID map and the context
 * list grow together.
 */
#include "store_proposal.h"
#include "messages.h"

#include <cstring>

#include "net_tool.h"
#include "syntax_change.h"
#include "vdicom/associate.h"
#include "vdicom/dataset.h"

namespace tool {

namespace {

// A missing element and a null value both become an empty string, which the UID check in
// ReadStoreItem later refuses.
std::string Text(VDicomDS &ds, uint32_t tag) {
    _DICOMELEMENT *e = ds.FindFirstElement(nullptr, tag, 1);
    const char *v = e ? ds.GetStringValue(e, 0, 1) : nullptr;
    return v ? v : "";
}

}  // namespace

bool ReadStoreItem(const std::string &path, StoreItem *item, std::string *error) {
    item->path = path;
    VDicomDS ds;
    if (std::string problem = PathProblem(path.c_str()); !problem.empty()) {
        *error = problem;
        return false;
    }
    if (const unsigned short result = ds.LoadDS(path.c_str(), 0)) {
        *error = ResultWords(result);
        return false;
    }
    item->sopClass = Text(ds, 0x00080016);
    item->sopInstance = Text(ds, 0x00080018);
    item->syntax = Text(ds, 0x00020010);
    // Without a stated syntax, the way the set was read decides. Implicit VR is tested first,
    // since it implies little endian here; byte order separates only the explicit ones.
    if (item->syntax.empty()) {
        unsigned short flags = 0;
        ds.GetInfoDS(nullptr, &flags);
        item->syntax = flags & DICOM_DS_IMPLICIT_VR ? kImplicitLittle
                       : flags & DICOM_DS_BIG_ENDIAN ? kExplicitBig
                                                     : kExplicitLittle;
    }
    if (!IsUid(item->sopClass.c_str()) || !IsUid(item->sopInstance.c_str())) {
        *error = "no SOP Class or SOP Instance UID";
        return false;
    }
    return true;
}

// The empty string stands for the family that all uncompressed syntaxes share.
std::string StoreProposal::Family(const StoreItem &item) const {
    if (!forced_.empty()) return forced_;
    return IsCompressedSyntax(item.syntax) ? item.syntax : "";
}

bool StoreProposal::Add(const StoreItem &item) {
    const std::string family = Family(item);
    if (!AddContext(item.sopClass, family, item.syntax)) return false;
    // A forced syntax gets no uncompressed alternative, because then no other syntax may be
    // proposed.
    if (forced_.empty() && !family.empty() && CanDecompress(item.syntax))
        return AddContext(item.sopClass, "", kExplicitLittle);
    return true;
}

// syntax: the first one an uncompressed family proposes.
bool StoreProposal::AddContext(const std::string &sopClass, const std::string &family, const std::string &syntax) {
    auto key = std::make_pair(sopClass, family);
    // The first item of a class and family fixes the syntax list. If that is an explicit big
    // endian file, the list is big endian, explicit little, implicit little, and later
    // uncompressed files of the class reuse it.
    if (ids_.count(key)) return true;
    if (contexts_.size() == kMaxContexts) return false;
    // IDs run 1, 3, 5 up to 255 for the 128th context. The limit is checked first because the next
    // value, 257, would narrow to 1 and repeat an ID.
    Context context{static_cast<unsigned char>(1 + 2 * contexts_.size()), sopClass, {}};
    if (!family.empty()) {
        context.syntaxes.push_back(family);
    } else {
        if (!IsUncompressedSyntax(syntax) || syntax == kDeflatedLittle)
            context.syntaxes.push_back(kExplicitLittle);
        else
            context.syntaxes.push_back(syntax);
        if (syntax != kExplicitLittle) context.syntaxes.push_back(kExplicitLittle);
        if (syntax != kImplicitLittle) context.syntaxes.push_back(kImplicitLittle);
    }
    ids_[key] = context.id;
    contexts_.push_back(std::move(context));
    return true;
}

void StoreProposal::Write(VDicomAssociate &request) const {
    for (const Context &c : contexts_) {
        request.AddPresentation(c.id, 0, c.sopClass.c_str());
        for (const std::string &s : c.syntaxes) request.AddTransfer(c.id, s.c_str());
    }
}

unsigned char StoreProposal::ContextOf(const StoreItem &item) const {
    auto it = ids_.find(std::make_pair(item.sopClass, Family(item)));
    return it == ids_.end() ? 0 : it->second;
}

unsigned char AcceptedContextFor(VDicomAssociate &accepted, const StoreItem &item, bool *decompress) {
    unsigned char fallback = 0;
    const bool compressed = !IsUncompressedSyntax(item.syntax);
    const bool decodable = decompress && compressed && CanDecompress(item.syntax);
    // Cleared before the search, so that returning early on an exact match leaves it false.
    if (decompress) *decompress = false;
    for (uint32_t i = 0, n = accepted.GetPresentationCount(); i < n; ++i) {
        const unsigned char id = accepted.GetPresentation(i);
        const char *abstract = accepted.GetAbstract(id);
        const char *syntax = accepted.GetTransfer(id, 0);
        if (accepted.GetResult(id) != 0 || !abstract || !syntax || item.sopClass != abstract) continue;
        if (item.syntax == syntax) return id;
        // Only the first usable uncompressed context is remembered, and the loop goes on because a
        // later one may have the item's own syntax.
        if ((!compressed || decodable) && !fallback && IsUncompressedSyntax(syntax)) fallback = id;
    }
    if (fallback && compressed && decompress) *decompress = true;
    return fallback;
}

}  // namespace tool
