// Construction, destruction and reset of a data set, its extension block,
// the optional libraries it opens and the debug check.
#include <new>

#include "dataset/directory_keys.h"
#include "dataset/internals.h"
#include "dataset/value_storage.h"
#include "foundation/alloc.h"
#include "foundation/modules.h"

namespace vdicom::detail {
namespace {

constexpr uint32_t kJ2KOptionsSize = kJ2KOptionWords * 4;

DataSetExtension *CreateExtension() {
    void *block = vdicom::Allocate(1, sizeof(DataSetExtension));
    if (!block) return nullptr;
    auto *extension = new (block) DataSetExtension();
    // The image encoder fills in the rest of its defaults; the size word
    // is what makes the record recognisable.
    extension->j2kOptions[0] = kJ2KOptionsSize;
    return extension;
}

void DestroyExtension(DataSetExtension *extension) {
    if (!extension) return;
    ReleaseKeyCache(*extension);
    ReleaseMemoryValues(extension);
    extension->~DataSetExtension();
    vdicom::Release(extension);
}

}  // namespace

bool RecordElementOffset(VDicomDS &ds, _DICOMELEMENT *element, uint32_t offset) {
    DataSetExtension *extension = DataSetAccess::Extension(ds);
    if (!extension || !element) return false;
    auto *record = reinterpret_cast<OffsetRecord *>(
        extension->offsets.Insert(nullptr, sizeof(OffsetRecord), DICOM_INSERT_LAST_CHILD));
    if (!record) return false;
    record->element = element;
    record->offset = offset;
    return true;
}

}  // namespace vdicom::detail

using namespace vdicom::detail;

VDicomDS::VDicomDS(const char *tempDirectory)
    : m_pExtension(nullptr),
      m_nFlags(DICOM_DS_DEFAULT_FLAGS),
      m_preamble(),
      m_pCurrentInput(&m_inputFile),
      m_bConformanceRunning(0),
      m_module(),
      m_pfnDebug(nullptr),
      m_pDebugUser(nullptr),
      m_libraries() {
    m_pExtension = CreateExtension();

    namespace modules = vdicom::modules;
    // A module that is switched off or absent leaves its functions null;
    // the operations that need them report the library as missing.
    const modules::Table *filter = modules::Open(modules::kCompressedFormatFilter);
    m_libraries.filter = filter;
    m_libraries.fltLoadBuffer = modules::Find(filter, "fltLoadBuffer");
    m_libraries.fltSaveBuffer = modules::Find(filter, "fltSaveBuffer");
    const modules::Table *imaging = modules::Open(modules::kImageProcessing);
    m_libraries.imageProcessing = imaging;
    m_libraries.applyModalityLUT = modules::Find(imaging, "V_ApplyModalityLUT");
    m_libraries.applyLinearModalityLUT = modules::Find(imaging, "V_ApplyLinearModalityLUT");
    m_libraries.applyVOILUT = modules::Find(imaging, "V_ApplyVOILUT");
    m_libraries.applyLinearVOILUT = modules::Find(imaging, "V_ApplyLinearVOILUT");
    m_libraries.getMinMaxVal = modules::Find(imaging, "V_GetMinMaxVal");
    m_libraries.getLinearVOILUT = modules::Find(imaging, "V_GetLinearVOILUT");
    m_libraries.countLUTColors = modules::Find(imaging, "V_CountLUTColors");
    const modules::Table *jpeg2000 = modules::Open(modules::kJpeg2000Filter);
    m_libraries.jpeg2000 = jpeg2000;
    m_libraries.fltInfo = modules::Find(jpeg2000, "fltInfo");
    m_libraries.fltLoad = modules::Find(jpeg2000, "fltLoad");

    // A set whose temporary file cannot be created still works; setting
    // values then fails.
    m_tempFile.Open(tempDirectory, DICOM_FILE_MODE_TEMPORARY);
}

VDicomDS::~VDicomDS() {
    Reset(true);
    m_tempFile.Close(1);
    m_libraries = OptionalLibraries();
    DestroyExtension(m_pExtension);
    m_pExtension = nullptr;
}

void VDicomDS::Reset(bool closeInput) {
    for (_DICOMLINK *node = m_tree.GetFirst(nullptr, 0); node; node = m_tree.GetNext(node, 0)) {
        ReleaseParsedValues(AsElement(node));
        ReleaseSegments(AsElement(node));
    }
    m_tree.DeleteAll();
    m_module.count = 0;

    static const unsigned char kNothing = 0;
    // A set that only reads (a loader used for file after file) never
    // wrote its temporary file: nothing to truncate, no inode to update.
    if (m_tempFile.GetSize() != 0 && m_tempFile.Seek(0, 0)) m_tempFile.Write(&kNothing, 0);

    m_nFlags = DICOM_DS_DEFAULT_FLAGS;
    if (closeInput) {
        if (m_pCurrentInput) m_pCurrentInput->Close(0);
        m_pCurrentInput = &m_inputFile;
    }
    if (m_pExtension) {
        ReleaseMemoryValues(m_pExtension);
        m_pExtension->badElementCount = 0;
        m_pExtension->offsets.DeleteAll();
        m_pExtension->bodyEncoding = 0;
        ++m_pExtension->keyEdits;
        ++m_pExtension->edits;
        m_pExtension->bodyFile = nullptr;
    }
}

void VDicomDS::ResetDS() { Reset(true); }

void VDicomDS::SetDebugDS(V_DICOM_ELEMENT_CALLBACK callback, void *user) {
    m_pfnDebug = callback;
    m_pDebugUser = callback ? user : nullptr;
}

bool VDicomDS::RejectElement(_DICOMELEMENT *element) {
    if (!m_pfnDebug || !element) return false;
    if (m_tree.Exists(&element->link)) return false;
    m_pfnDebug(element, DICOM_DEBUG_FOREIGN_ELEMENT, m_pDebugUser);
    return true;
}

uint32_t VDicomDS::GetElementOffset(_DICOMELEMENT *element) {
    if (!element || !m_pExtension || RejectElement(element)) return 0;
    VDicomTree &offsets = m_pExtension->offsets;
    for (_DICOMLINK *node = offsets.GetFirst(nullptr, 1); node; node = node->pNext) {
        auto *record = reinterpret_cast<OffsetRecord *>(node);
        if (record->element == element) return record->offset;
    }
    return 0;
}
