/*
 * Loads one context group by its identifier, looks it up, lists its coded concepts and finds one
 * of them by coding scheme and code value. The load has to come first, because the lookups work on
 * the loaded table; the section fails if any of these steps finds nothing.
 */
#include <cstdio>

#include "command.h"
#include "vdicom/dictionary.h"

namespace {

int Run() {
    std::printf("context groups before loading: %u\n", static_cast<unsigned>(V_DicomGetCountContextGroup()));
    if (V_DicomLoadContextGroup("CID 244") != DICOM_RESULT_SUCCESS) return 1;
    // Lower case here against "CID 244" above: the section passes only if the lookup ignores case.
    _DICOMCONTEXTGROUP *laterality = V_DicomFindContextGroup("cid 244");
    if (!laterality) return 1;
    std::printf("%s \"%s\", %u concepts:\n", laterality->identifier, laterality->name,
                static_cast<unsigned>(V_DicomGetCountCodedConcept(laterality)));
    for (_DICOMCODEDCONCEPT *c = V_DicomGetFirstCodedConcept(laterality); c; c = V_DicomGetNextCodedConcept(c))
        std::printf("  (%s, %s, \"%s\")\n", c->codeValue, c->codingSchemeDesignator, c->codeMeaning);
    _DICOMCODEDCONCEPT *right = V_DicomFindCodedConcept(laterality, "srt", "g-a100");
    std::printf("found by designator and code value: %s\n", right ? right->codeMeaning : "(none)");
    V_DicomResetContextGroup();
    return right ? 0 : 1;
}

const tool::DemoSection kSection{15, "Context groups", Run};

}  // namespace

VDICOM_REGISTER_DEMO(kSection);
