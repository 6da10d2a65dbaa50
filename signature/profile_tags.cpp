// The attributes the Creator and Authorization RSA profiles (PS3.15 C.3,
// C.4) require a signature to cover. The module lists come from the
// library's default IOD table itself, never from the editable dictionary:
// an application's edits to that dictionary stay as they are, and no other
// thread sees it change.
#include "dictionary/iod_table.h"
#include "signature/signature_internal.h"

namespace vdicom::detail {
namespace {

// Module codes of the default table.
constexpr uint32_t kGeneralEquipment = 5;
constexpr uint32_t kProfileModules[] = {
    kGeneralEquipment,
    10,   // Overlay Plane
    11,   // Curve
    208,  // Graphic Annotation
    6,    // General Image
    7,    // Image Pixel
    197,  // SR Document General
    198,  // SR Document Content
    215,  // Waveform
    216,  // Waveform Annotation
};

// The first module row with the code, depth-first, as the dictionary's own
// search meets it.
const IodRow *FindModuleRow(const IodRow *rows, uint32_t count, uint32_t code) {
    for (uint32_t i = 0; i < count; ++i) {
        const IodRow &row = rows[i];
        if (row.type == DICOM_IOD_MODULE && row.code == code) return &row;
        if (row.type == DICOM_IOD_CLASS && row.children)
            if (const IodRow *found = FindModuleRow(row.children, row.childCount, code)) return found;
    }
    return nullptr;
}

}  // namespace

std::vector<uint32_t> ProfileTags(unsigned short profile) {
    std::vector<uint32_t> tags;
    if (profile != DICOM_SIGNATURE_PROFILE_CREATOR_RSA && profile != DICOM_SIGNATURE_PROFILE_AUTHORIZATION_RSA)
        return tags;
    const bool creator = profile == DICOM_SIGNATURE_PROFILE_CREATOR_RSA;
    tags = {0x00080016u, 0x00080018u, 0x0020000Du, 0x0020000Eu};
    if (creator) tags.insert(tags.end(), {0x00080012u, 0x00080013u});
    for (uint32_t module : kProfileModules) {
        if (!creator && module == kGeneralEquipment) continue;
        const IodRow *row = FindModuleRow(kIodClassRows, kIodClassRowCount, module);
        if (!row || !row->children) continue;
        for (uint32_t i = 0; i < row->childCount; ++i)
            if (row->children[i].type == DICOM_IOD_ELEMENT) tags.push_back(row->children[i].code);
    }
    return tags;
}

}  // namespace vdicom::detail
