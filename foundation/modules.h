// The optional libraries that a data set "loads by name" (the compressed-
// format filter, the image processing library, the JPEG 2000 filter, the
// annotation library) are modules built into this library. Each registers
// a table of named functions here; a data set opens a module and looks its
// functions up by name, exactly as it would with a shared object, so a
// module that is switched off (tests do that to reach the "missing" result
// codes) or not yet provided leaves the caller's pointers null.
//
// A module provides its table from a static initialiser in its own file
// (platform/imgproc/imgproc.cpp is the pattern: a constant table of
// {"name", function} and one Provide call); its header documents the type
// each named function is cast to.
#pragma once

#include <cstdint>

namespace vdicom::modules {

enum ModuleId : unsigned {
    kCompressedFormatFilter = 0,
    kImageProcessing = 1,
    kJpeg2000Filter = 2,
    kAnnotation = 3,
    kModuleCount = 4,
};

// Functions are stored untyped; the code that calls one casts it to the
// signature documented by the module.
using Function = void (*)();

struct Export {
    const char *name;
    Function function;
};

struct Table {
    const Export *exports;
    uint32_t count;
};

// The module's name, for messages ("image processing library").
const char *Name(ModuleId id);

// Called by a module's implementation (once, at static initialisation or at
// library load) to make its table available. A null table withdraws it.
void Provide(ModuleId id, const Table *table);

// Switches a module off or on; returns the previous state. A module is on
// unless switched off. Library-wide and unsynchronised, like the allocation
// mode: switch before creating the objects that should see the change.
bool SetEnabled(ModuleId id, bool enabled);
bool IsEnabled(ModuleId id);

// The table of a module that is provided and switched on, else null.
const Table *Open(ModuleId id);

// A function of an opened module by name, or null (also for a null table).
Function Find(const Table *table, const char *name);

}  // namespace vdicom::modules
