// The annotation library as a data set sees it: the functions it looks up
// by name in the module, typed.
#pragma once

#include "vdicom/annotation.h"
#include "vdicom/dataset.h"

namespace vdicom::pstate {

struct AnnotationLibrary {
    int (*loadMemory)(const void *, uint32_t, _ANNOBJECT **, const _LOADFILEOPTION *);
    int (*saveMemory)(_ANNOBJECT *, unsigned int, unsigned int, VANNMEMORY *, uint32_t *, const _SAVEFILEOPTION *);
    int (*deletePageMemory)(VANNMEMORY, uint32_t *, int);
    int (*getType)(_ANNOBJECT *, int *);
    int (*getPointCount)(_ANNOBJECT *, int *);
    int (*getPoints)(_ANNOBJECT *, _ANNPOINT *);
    int (*getFillMode)(_ANNOBJECT *, int *);
    int (*getTextLen)(_ANNOBJECT *, int *);
    int (*getText)(_ANNOBJECT *, char *);
    int (*getRect)(_ANNOBJECT *, double *, int);
    int (*create)(int, _ANNOBJECT **);
    int (*setPoints)(_ANNOBJECT *, const _ANNPOINT *, int);
    int (*setRect)(_ANNOBJECT *, const double *);
    int (*setFillMode)(_ANNOBJECT *, int, int);
    int (*setText)(_ANNOBJECT *, const char *, int);
    int (*define)(_ANNOBJECT *, int, const void *);
    int (*measureText)(const char *, double *, double *);
};

// The functions of the module a data set opened (all null for none).
AnnotationLibrary Functions(const void *module);
// The module's table, or null when the annotation library is not there.
const void *OpenAnnotationModule();

}  // namespace vdicom::pstate
