// Query/retrieve information models (PS3.4 C.6): their SOP classes, the
// four levels and which keys belong to each level. The keys come from the
// IOD dictionary's query/retrieve level classes, so a key added there is
// answered here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qr {

enum class Model { PatientRoot, StudyRoot };
enum class Level { Patient, Study, Series, Image };
enum class Service { Find, Move, Get };

// PS3.4 C.6.1 and C.6.2.
constexpr const char *kPatientRootFind = "1.2.840.10008.5.1.4.1.2.1.1";
constexpr const char *kPatientRootMove = "1.2.840.10008.5.1.4.1.2.1.2";
constexpr const char *kPatientRootGet = "1.2.840.10008.5.1.4.1.2.1.3";
constexpr const char *kStudyRootFind = "1.2.840.10008.5.1.4.1.2.2.1";
constexpr const char *kStudyRootMove = "1.2.840.10008.5.1.4.1.2.2.2";
constexpr const char *kStudyRootGet = "1.2.840.10008.5.1.4.1.2.2.3";

// The model and service of a query/retrieve SOP class; false for any other.
bool ParseSopClass(const char *uid, Model *model, Service *service);
const char *SopClass(Model model, Service service);

// "PATIENT", "STUDY", "SERIES", "IMAGE" (trailing spaces ignored).
bool ParseLevel(const std::string &text, Level *level);
const char *LevelName(Level level);

// The unique key of a level (PS3.4 C.3): Patient ID, Study, Series and
// SOP Instance UID.
uint32_t UniqueKey(Level level);

struct KeyInfo {
    uint32_t tag;
    unsigned short vr;   // the tag dictionary's VR
    Level level;         // the level the key belongs to
    bool unique;
    bool computed;       // Number of ... Related ..., Modalities in Study, ...
};

// The keys a query at this level may match on, from the model's class of
// that level and of the levels above it (a study-root study query carries
// the patient keys). Sequence keys are left out: sequence matching is not
// supported.
const std::vector<KeyInfo> &KeysOf(Model model, Level level);
// Every key of every level of both models, each tag once: what the index
// keeps of an instance.
const std::vector<KeyInfo> &AllKeys();
// The model's levels from the top: patient root has four, study root
// starts at Study.
bool HasLevel(Model model, Level level);

}  // namespace qr
