#include "store_proposal.h"
#include "messages.h"

#include <cstring>

#include "net_tool.h"
#include "vdicom/associate.h"
#include "vdicom/dataset.h"

namespace tool {

namespace {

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

std::string StoreProposal::Family(const StoreItem &item) const {
    if (!forced_.empty()) return forced_;
    return IsCompressedSyntax(item.syntax) ? item.syntax : "";
}

bool StoreProposal::Add(const StoreItem &item) {
    auto key = std::make_pair(item.sopClass, Family(item));
    if (ids_.count(key)) return true;
    if (contexts_.size() == kMaxContexts) return false;
    Context context{static_cast<unsigned char>(1 + 2 * contexts_.size()), item.sopClass, {}};
    if (!key.second.empty()) {
        context.syntaxes.push_back(key.second);
    } else {
        if (!IsUncompressedSyntax(item.syntax) || item.syntax == kDeflatedLittle)
            context.syntaxes.push_back(kExplicitLittle);
        else
            context.syntaxes.push_back(item.syntax);
        if (item.syntax != kExplicitLittle) context.syntaxes.push_back(kExplicitLittle);
        if (item.syntax != kImplicitLittle) context.syntaxes.push_back(kImplicitLittle);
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

unsigned char AcceptedContextFor(VDicomAssociate &accepted, const StoreItem &item) {
    unsigned char fallback = 0;
    const bool compressed = !IsUncompressedSyntax(item.syntax);
    for (uint32_t i = 0, n = accepted.GetPresentationCount(); i < n; ++i) {
        const unsigned char id = accepted.GetPresentation(i);
        const char *abstract = accepted.GetAbstract(id);
        const char *syntax = accepted.GetTransfer(id, 0);
        if (accepted.GetResult(id) != 0 || !abstract || !syntax || item.sopClass != abstract) continue;
        if (item.syntax == syntax) return id;
        if (!compressed && !fallback && IsUncompressedSyntax(syntax)) fallback = id;
    }
    return fallback;
}

}  // namespace tool
