// Stand-ins for the tag and IOD dictionaries until they are part of the
// library: weak definitions that describe empty dictionaries. The real
// definitions replace them at link time; this file goes once they exist.
#include "vdicom/dictionary.h"

__attribute__((weak)) _DICOMTAG *VDicomTag::Find(uint32_t) { return nullptr; }
__attribute__((weak)) uint32_t VDicomTag::GetCount() { return 0; }
__attribute__((weak)) _DICOMIOD *VDicomIOD::GetFirst(_DICOMIOD *, unsigned int) { return nullptr; }
__attribute__((weak)) _DICOMIOD *VDicomIOD::GetNext(_DICOMIOD *, unsigned int) { return nullptr; }
__attribute__((weak)) _DICOMIOD *VDicomIOD::GetChild(_DICOMIOD *) { return nullptr; }
__attribute__((weak)) _DICOMIOD *VDicomIOD::FindClass(uint32_t) { return nullptr; }
__attribute__((weak)) _DICOMIOD *VDicomIOD::FindModule(uint32_t, uint32_t) { return nullptr; }
__attribute__((weak)) _DICOMIOD *VDicomIOD::Insert(_DICOMIOD *, unsigned int, uint32_t, const char *, char,
                                                   unsigned short, const char *) {
    return nullptr;
}
__attribute__((weak)) _DICOMIOD *VDicomIOD::Delete(_DICOMIOD *) { return nullptr; }
