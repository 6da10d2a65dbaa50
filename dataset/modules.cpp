// The modules of a set's IOD class that are present at its top level.
#include "dataset/classes.h"
#include "dataset/internals.h"
#include "vdicom/dictionary.h"

using namespace vdicom::detail;

namespace {

// Fills the set's module record from one module node of the dictionary:
// the first top-level element for each direct element entry, in dictionary
// order, volatile elements left out. Null when none is present.
_DICOMMODULE *FillModule(VDicomDS &ds, _DICOMIOD *moduleNode) {
    _DICOMMODULE &record = DataSetAccess::Module(ds);
    record.count = 0;
    if (!moduleNode) return nullptr;
    record.module = moduleNode->code;
    for (_DICOMIOD *entry = VDicomIOD::GetChild(moduleNode); entry; entry = VDicomIOD::GetNext(entry, 1)) {
        if (entry->type != DICOM_IOD_ELEMENT) continue;
        _DICOMELEMENT *element = ds.FindFirstElement(nullptr, entry->code, 1);
        if (!element || IsVolatile(element)) continue;
        if (record.count == DICOM_MODULE_CAPACITY) break;
        record.elements[record.count++] = element;
    }
    return record.count ? &record : nullptr;
}

}  // namespace

_DICOMMODULE *VDicomDS::FindModule(uint32_t module) {
    m_module.module = module;
    m_module.count = 0;
    uint32_t classCode = ClassOfDataSet(*this);
    // Directory records carry their own key modules; the set's top level
    // is not where a directory's modules live.
    if (classCode == DICOM_CLASS_NONE || classCode == DICOM_CLASS_BASIC_DIRECTORY) return nullptr;
    return FillModule(*this, VDicomIOD::FindModule(classCode, module));
}

_DICOMMODULE *VDicomDS::FindIndexModule(uint32_t index) {
    m_module.count = 0;
    uint32_t classCode = ClassOfDataSet(*this);
    if (classCode == DICOM_CLASS_NONE || classCode == DICOM_CLASS_BASIC_DIRECTORY) return nullptr;
    _DICOMIOD *classNode = VDicomIOD::FindClass(classCode);
    uint32_t found = 0;
    for (_DICOMIOD *node = VDicomIOD::GetChild(classNode); node; node = VDicomIOD::GetNext(node, 1)) {
        if (node->type != DICOM_IOD_MODULE) continue;
        if (FillModule(*this, node) && found++ == index) return &m_module;
    }
    m_module.count = 0;
    return nullptr;
}

uint32_t VDicomDS::GetCountModule() {
    m_module.count = 0;
    uint32_t classCode = ClassOfDataSet(*this);
    if (classCode == DICOM_CLASS_NONE || classCode == DICOM_CLASS_BASIC_DIRECTORY) return 0;
    uint32_t found = 0;
    _DICOMIOD *classNode = VDicomIOD::FindClass(classCode);
    for (_DICOMIOD *node = VDicomIOD::GetChild(classNode); node; node = VDicomIOD::GetNext(node, 1))
        if (node->type == DICOM_IOD_MODULE && FillModule(*this, node)) ++found;
    m_module.count = 0;
    return found;
}

void VDicomDS::DeleteModule(uint32_t module) {
    _DICOMMODULE *record = FindModule(module);
    if (!record) return;
    for (uint32_t i = 0; i < record->count; ++i) DeleteElement(record->elements[i]);
    // The record would list freed elements.
    record->count = 0;
}
