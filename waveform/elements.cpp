/*
 * Finds, inserts, reads and writes elements directly under one parent of a data set, and builds
 * code items and annotations from those steps. The typed writers pass a small callback to Put,
 * which looks the element up with Child, inserts it if needed and takes its own insertion back
 * when the callback fails. The readers that take a tag also start from Child, and mostly return
 * nothing for a missing element but an empty result for one without values. PutCode and
 * PutAnnotation are mirrored by GetCode and GetAnnotation, which finish by refreshing the record
 * that points into the values just read.
 */
#include "waveform/elements.h"

#include <strings.h>

#include <cstring>

namespace vdicom::detail::wave {

// Walks the siblings one by one from the parent's first child, or from the first top-level element
// when parent is null. It does not descend, so a tag nested in a sequence is found only when its
// item is passed as parent.
_DICOMELEMENT *Child(VDicomDS &ds, _DICOMELEMENT *parent, uint32_t tag) {
    _DICOMELEMENT *e = parent ? ds.GetChildElement(parent, 1) : ds.GetFirstElement(nullptr, 1, 1);
    for (; e; e = ds.GetNextElement(e, 1, 1)) {
        if (e->tag == tag) return e;
        // Siblings are taken to be in ascending tag order, so a search for 0x00080102 can stop at
        // 0x00080103. Items are exempt because they all share one tag and are ordered by position.
        if (e->tag > tag && tag != kItem) return nullptr;
    }
    return nullptr;
}

// An element that already exists keeps the VR it has; vr matters only for the insertion.
_DICOMELEMENT *Ensure(VDicomDS &ds, _DICOMELEMENT *parent, uint32_t tag, unsigned short vr) {
    if (_DICOMELEMENT *e = Child(ds, parent, tag)) return e;
    return ds.InsertElement(parent, parent ? 1 : 0, tag, vr, 0, 0);
}

// A null sequence counts as empty, so the result of Child can be passed in unchecked.
uint32_t CountItems(VDicomDS &ds, _DICOMELEMENT *sequence) {
    uint32_t n = 0;
    if (!sequence) return 0;
    for (_DICOMELEMENT *e = ds.GetChildElement(sequence, 1); e; e = ds.GetNextElement(e, 1, 1))
        if (e->tag == kItem) ++n;
    return n;
}

_DICOMELEMENT *ItemAt(VDicomDS &ds, _DICOMELEMENT *sequence, uint32_t index) {
    if (!sequence) return nullptr;
    for (_DICOMELEMENT *e = ds.GetChildElement(sequence, 1); e; e = ds.GetNextElement(e, 1, 1)) {
        if (e->tag != kItem) continue;
        // The index counts down on items only: for index 1 the first item lowers it to 0 and the
        // second is returned. Past the last item the loop ends and the result is null.
        if (index-- == 0) return e;
    }
    return nullptr;
}

_DICOMELEMENT *AddItem(VDicomDS &ds, _DICOMELEMENT *sequence, uint32_t index) {
    return ds.InsertElement(sequence, 1, kItem, 0, 1, index);
}

namespace {

// Inserts the element when missing; when the write fails an element made
// here goes again, so that no empty element is left behind.
template <typename Write>
bool Put(VDicomDS &ds, _DICOMELEMENT *parent, uint32_t tag, unsigned short vr, Write write) {
    _DICOMELEMENT *e = Child(ds, parent, tag);
    // Remembered before the insertion, because afterwards a new element can't be told from one
    // that was there before. Only a new one may be deleted when the write fails.
    const bool made = !e;
    if (made) e = ds.InsertElement(parent, parent ? 1 : 0, tag, vr, 0, 0);
    if (!e) return false;
    if (write(e)) return true;
    if (made) ds.DeleteElement(e);
    return false;
}

}  // namespace

bool PutStrings(VDicomDS &ds, _DICOMELEMENT *parent, uint32_t tag, unsigned short vr,
                const std::vector<std::string> &texts) {
    // SetStringValue gets all texts in one buffer, each ended by a NUL, plus their count: {"A",
    // "BC"} becomes A, NUL, B, C, NUL with count 2. A text must therefore hold no NUL of its own.
    std::string joined;
    for (const std::string &t : texts) {
        joined += t;
        joined += '\0';
    }
    return Put(ds, parent, tag, vr, [&](_DICOMELEMENT *e) {
        // Without texts there is no string to pass, so the element gets a value of zero bytes
        // instead.
        if (texts.empty()) return ds.SetBinaryValue(e, nullptr, 0) != 0;
        return ds.SetStringValue(e, joined.data(), static_cast<uint32_t>(texts.size())) != 0;
    });
}

// An empty text still makes a list of one, so it is written as one empty string and does not take
// the zero-byte branch of PutStrings.
bool PutString(VDicomDS &ds, _DICOMELEMENT *parent, uint32_t tag, unsigned short vr, const std::string &text) {
    return PutStrings(ds, parent, tag, vr, {text});
}

bool PutDoubles(VDicomDS &ds, _DICOMELEMENT *parent, uint32_t tag, const std::vector<double> &values) {
    return Put(ds, parent, tag, VR('D', 'S'), [&](_DICOMELEMENT *e) {
        return ds.SetDoubleValue(e, values.data(), static_cast<uint32_t>(values.size())) != 0;
    });
}

bool PutDouble(VDicomDS &ds, _DICOMELEMENT *parent, uint32_t tag, double value) {
    return PutDoubles(ds, parent, tag, {value});
}

bool PutUS(VDicomDS &ds, _DICOMELEMENT *parent, uint32_t tag, const std::vector<uint16_t> &values) {
    return Put(ds, parent, tag, VR('U', 'S'), [&](_DICOMELEMENT *e) {
        // The setter takes signed shorts, so the same 16 bits are passed under another type: 65535
        // travels as -1, and GetUS casts it back.
        return ds.SetShortValue(e, reinterpret_cast<const short *>(values.data()),
                                static_cast<uint32_t>(values.size())) != 0;
    });
}

bool PutLongs(VDicomDS &ds, _DICOMELEMENT *parent, uint32_t tag, unsigned short vr,
              const std::vector<int32_t> &values) {
    return Put(ds, parent, tag, vr, [&](_DICOMELEMENT *e) {
        return ds.SetLongValue(e, values.data(), static_cast<uint32_t>(values.size())) != 0;
    });
}

bool PutDateTimes(VDicomDS &ds, _DICOMELEMENT *parent, uint32_t tag, const std::vector<_VALUEDATETIME> &values) {
    return Put(ds, parent, tag, VR('D', 'T'), [&](_DICOMELEMENT *e) {
        return ds.SetDateTimeValue(e, values.data(), static_cast<uint32_t>(values.size())) != 0;
    });
}

bool PutBytes(VDicomDS &ds, _DICOMELEMENT *parent, uint32_t tag, unsigned short vr, std::vector<uint8_t> bytes) {
    // An odd value gets one zero byte at the end, so 3 bytes are stored as 4. The vector is taken
    // by value, which keeps the padding out of the caller's data.
    if (bytes.size() % 2) bytes.push_back(0);
    // 0xFFFFFFFE is the largest even 32-bit length, and 0xFFFFFFFF is reserved for undefined
    // length. Checking after the padding and before Put means the cast below can't truncate and a
    // refused value leaves the data set untouched.
    if (bytes.size() > 0xFFFFFFFEu) return false;
    return Put(ds, parent, tag, vr, [&](_DICOMELEMENT *e) {
        // An empty value is a valid one: SetBinaryValue with no bytes.
        return ds.SetBinaryValue(e, bytes.empty() ? nullptr : bytes.data(), static_cast<uint32_t>(bytes.size())) !=
               0;
    });
}

// Missing and empty elements both give an empty list here; GetString can tell them apart.
std::vector<std::string> GetStrings(VDicomDS &ds, _DICOMELEMENT *parent, uint32_t tag) {
    std::vector<std::string> out;
    _DICOMELEMENT *e = Child(ds, parent, tag);
    if (!e) return out;
    const uint32_t n = ds.GetCountValue(e);
    for (uint32_t i = 0; i < n; ++i) {
        const char *s = ds.GetStringValue(e, i, 1);
        // A null string becomes an empty one, so that later values keep their positions.
        out.emplace_back(s ? s : "");
    }
    return out;
}

// Returns nothing when the element is missing, an empty string when it has no value, and otherwise
// the first value only.
std::optional<std::string> GetString(VDicomDS &ds, _DICOMELEMENT *parent, uint32_t tag) {
    _DICOMELEMENT *e = Child(ds, parent, tag);
    if (!e) return std::nullopt;
    if (ds.GetCountValue(e) == 0) return std::string();
    const char *s = ds.GetStringValue(e, 0, 1);
    return std::string(s ? s : "");
}

std::optional<std::vector<double>> GetDoubles(VDicomDS &ds, _DICOMELEMENT *parent, uint32_t tag) {
    _DICOMELEMENT *e = Child(ds, parent, tag);
    if (!e) return std::nullopt;
    std::vector<double> out;
    const uint32_t n = ds.GetCountValue(e);
    // The values are copied out, so the result does not depend on the pointer the data set
    // returned. With no values, or a null pointer, the list stays empty but is still returned.
    if (const double *v = n ? ds.GetDoubleValue(e, 0, n) : nullptr) out.assign(v, v + n);
    return out;
}

std::optional<double> GetDouble(VDicomDS &ds, _DICOMELEMENT *parent, uint32_t tag) {
    auto values = GetDoubles(ds, parent, tag);
    if (!values) return std::nullopt;
    // A present element without values reads as 0.0, while a missing one gives nothing.
    return values->empty() ? 0.0 : values->front();
}

std::optional<std::vector<uint16_t>> GetUS(VDicomDS &ds, _DICOMELEMENT *parent, uint32_t tag) {
    _DICOMELEMENT *e = Child(ds, parent, tag);
    if (!e) return std::nullopt;
    std::vector<uint16_t> out;
    const uint32_t n = ds.GetCountValue(e);
    if (const short *v = n ? ds.GetShortValue(e, 0, n) : nullptr)
        for (uint32_t i = 0; i < n; ++i) out.push_back(static_cast<uint16_t>(v[i]));
    return out;
}

std::optional<std::vector<int32_t>> GetLongs(VDicomDS &ds, _DICOMELEMENT *parent, uint32_t tag) {
    _DICOMELEMENT *e = Child(ds, parent, tag);
    if (!e) return std::nullopt;
    std::vector<int32_t> out;
    const uint32_t n = ds.GetCountValue(e);
    if (const int32_t *v = n ? ds.GetLongValue(e, 0, n) : nullptr) out.assign(v, v + n);
    return out;
}

std::optional<std::vector<_VALUEDATETIME>> GetDateTimes(VDicomDS &ds, _DICOMELEMENT *parent, uint32_t tag) {
    _DICOMELEMENT *e = Child(ds, parent, tag);
    if (!e) return std::nullopt;
    std::vector<_VALUEDATETIME> out;
    const uint32_t n = ds.GetCountValue(e);
    if (const _VALUEDATETIME *v = n ? ds.GetDateTimeValue(e, 0, n) : nullptr) out.assign(v, v + n);
    return out;
}

std::optional<std::vector<uint8_t>> GetBytes(VDicomDS &ds, _DICOMELEMENT *element) {
    // An undefined length gives no byte count to allocate or read, so it is turned away before the
    // buffer is sized from it.
    if (!element || element->length == DICOM_UNDEFINED_LENGTH) return std::nullopt;
    std::vector<uint8_t> bytes(element->length);
    // A zero-length value skips the read and comes back as an empty vector, which differs from the
    // nothing returned on failure.
    if (!bytes.empty() && !ds.GetBinaryValue(element, bytes.data(), element->length)) return std::nullopt;
    return bytes;
}

// The old items are gone before the new one is filled, and Put undoes only the single element that
// failed. After a false return the sequence may therefore be empty or hold just the first fields.
bool PutCode(VDicomDS &ds, _DICOMELEMENT *parent, uint32_t tag, const tagDICOMCODESEQUENCEITEM &code) {
    _DICOMELEMENT *sequence = Ensure(ds, parent, tag, VR('S', 'Q'));
    if (!sequence) return false;
    // The sequence holds one item: a replaced code leaves no stale fields.
    while (_DICOMELEMENT *old = ItemAt(ds, sequence, 0)) ds.DeleteElement(old);
    _DICOMELEMENT *item = AddItem(ds, sequence);
    if (!item) return false;
    struct Field {
        uint32_t tag;
        unsigned short vr;
        const char *text;
    };
    const Field fields[] = {
        {DICOM_TAG(0x0008, 0x0100), VR('S', 'H'), code.pszCodeValue},
        {DICOM_TAG(0x0008, 0x0102), VR('S', 'H'), code.pszCodingSchemeDesignator},
        {DICOM_TAG(0x0008, 0x0103), VR('S', 'H'), code.pszCodingSchemeVersion},
        {DICOM_TAG(0x0008, 0x0104), VR('L', 'O'), code.pszCodeMeaning},
        {DICOM_TAG(0x0008, 0x0105), VR('C', 'S'), code.pszMappingResource},
        {DICOM_TAG(0x0008, 0x010F), VR('C', 'S'), code.pszContextIdentifier},
    };
    // A null pointer means the field is not set and gets no element; an empty string is set and
    // does get one.
    for (const Field &f : fields)
        if (f.text && !PutString(ds, item, f.tag, f.vr, f.text)) return false;
    if (code.pContextGroupVersion && !PutDateTimes(ds, item, DICOM_TAG(0x0008, 0x0106), {*code.pContextGroupVersion}))
        return false;
    // PS3.3 8.6: a local version and its creator only exist for an extended
    // context group, which the extension flag announces.
    if (code.pContextGroupLocalVersion && code.pszContextGroupExtensionCreatorUID) {
        // These three are written together or not at all: with only a local version or only a
        // creator, both are left out and the call still succeeds. GetCode looks for them only when
        // the flag is there.
        if (!PutDateTimes(ds, item, DICOM_TAG(0x0008, 0x0107), {*code.pContextGroupLocalVersion}) ||
            !PutString(ds, item, DICOM_TAG(0x0008, 0x010B), VR('C', 'S'), "Y") ||
            !PutString(ds, item, DICOM_TAG(0x0008, 0x010D), VR('U', 'I'), code.pszContextGroupExtensionCreatorUID))
            return false;
    }
    return true;
}

std::optional<CodeItem> GetCode(VDicomDS &ds, _DICOMELEMENT *parent, uint32_t tag) {
    // ItemAt accepts the null that Child returns for a missing sequence, so one check covers both
    // cases.
    _DICOMELEMENT *item = ItemAt(ds, Child(ds, parent, tag), 0);
    if (!item) return std::nullopt;
    CodeItem code;
    code.value = GetString(ds, item, DICOM_TAG(0x0008, 0x0100));
    code.scheme = GetString(ds, item, DICOM_TAG(0x0008, 0x0102));
    code.version = GetString(ds, item, DICOM_TAG(0x0008, 0x0103));
    code.meaning = GetString(ds, item, DICOM_TAG(0x0008, 0x0104));
    code.mapping = GetString(ds, item, DICOM_TAG(0x0008, 0x0105));
    code.context = GetString(ds, item, DICOM_TAG(0x0008, 0x010F));
    if (auto v = GetDateTimes(ds, item, DICOM_TAG(0x0008, 0x0106)); v && !v->empty()) code.groupVersion = v->front();
    auto flag = GetString(ds, item, DICOM_TAG(0x0008, 0x010B));
    // Any flag other than "N" counts as an extension, even an empty one. Without the flag element,
    // the local version and creator stay unset although their elements may exist.
    if (flag && *flag != "N") {
        if (auto v = GetDateTimes(ds, item, DICOM_TAG(0x0008, 0x0107)); v && !v->empty())
            code.localVersion = v->front();
        code.creator = GetString(ds, item, DICOM_TAG(0x0008, 0x010D));
    }
    // The record holds pointers into the strings and dates set above, so it can be built only
    // after the last of them.
    code.Refresh();
    return code;
}

namespace {
// Indexed by the range type code, so the order must follow the codes and a type passed to
// PutAnnotation must lie within 0 to 6. GetAnnotation starts its search at 1 and never matches the
// empty entry.
const char *const kRangeTypes[] = {"", "POINT", "MULTIPOINT", "SEGMENT", "MULTISEGMENT", "BEGIN", "END"};
}

// Text takes precedence over a coded name, and a coded value over numbers. A value or numbers
// without a name are not written, whereas units, range and group number are handled independently
// of that choice.
bool PutAnnotation(VDicomDS &ds, _DICOMELEMENT *item, const AnnotationData &a) {
    if (a.text) {
        if (!PutString(ds, item, DICOM_TAG(0x0070, 0x0006), VR('S', 'T'), *a.text)) return false;
    } else if (a.name) {
        if (!PutCode(ds, item, DICOM_TAG(0x0040, 0xA043), a.name->record)) return false;
        if (a.value) {
            if (!PutCode(ds, item, DICOM_TAG(0x0040, 0xA168), a.value->record)) return false;
        } else if (!a.numbers.empty() && !PutDoubles(ds, item, DICOM_TAG(0x0040, 0xA30A), a.numbers)) {
            return false;
        }
    }
    if (a.units && !PutCode(ds, item, DICOM_TAG(0x0040, 0x08EA), a.units->record)) return false;
    if (a.rangeType != DICOM_TEMPORAL_RANGE_NONE) {
        if (!PutString(ds, item, DICOM_TAG(0x0040, 0xA130), VR('C', 'S'), kRangeTypes[a.rangeType])) return false;
        bool ok = true;
        // Only the first filled list is written, in the order positions, offsets, date and times.
        if (!a.positions.empty()) {
            std::vector<int32_t> v(a.positions.begin(), a.positions.end());
            ok = PutLongs(ds, item, DICOM_TAG(0x0040, 0xA132), VR('U', 'L'), v);
        } else if (!a.offsets.empty()) {
            ok = PutDoubles(ds, item, DICOM_TAG(0x0040, 0xA138), a.offsets);
        } else if (!a.dateTimes.empty()) {
            ok = PutDateTimes(ds, item, DICOM_TAG(0x0040, 0xA13A), a.dateTimes);
        }
        if (!ok) return false;
    }
    if (a.groupNumber && !PutUS(ds, item, DICOM_TAG(0x0040, 0xA180), {*a.groupNumber})) return false;
    return true;
}

// Expects a fresh AnnotationData: the number, position, offset and date lists and the group number
// are assigned only when found, so older contents would remain.
void GetAnnotation(VDicomDS &ds, _DICOMELEMENT *item, AnnotationData &a) {
    a.text = GetString(ds, item, DICOM_TAG(0x0070, 0x0006));
    // A text element that is present but empty still counts as text and keeps the coded name and
    // value from being read.
    if (!a.text) {
        a.name = GetCode(ds, item, DICOM_TAG(0x0040, 0xA043));
        a.value = GetCode(ds, item, DICOM_TAG(0x0040, 0xA168));
        if (!a.value)
            if (auto v = GetDoubles(ds, item, DICOM_TAG(0x0040, 0xA30A))) a.numbers = *v;
    }
    a.units = GetCode(ds, item, DICOM_TAG(0x0040, 0x08EA));
    a.rangeType = DICOM_TEMPORAL_RANGE_NONE;
    if (auto type = GetString(ds, item, DICOM_TAG(0x0040, 0xA130))) {
        // The comparison ignores case, and a text outside the table leaves the type at none.
        for (unsigned short i = 1; i < 7; ++i)
            if (strcasecmp(type->c_str(), kRangeTypes[i]) == 0) a.rangeType = i;
    }
    // A range type needs something to refer to: the first non-empty list is taken, and if there is
    // none the type falls back to none.
    if (a.rangeType != DICOM_TEMPORAL_RANGE_NONE) {
        if (auto v = GetLongs(ds, item, DICOM_TAG(0x0040, 0xA132)); v && !v->empty())
            a.positions.assign(v->begin(), v->end());
        else if (auto t = GetDateTimes(ds, item, DICOM_TAG(0x0040, 0xA13A)); t && !t->empty())
            a.dateTimes = *t;
        else if (auto o = GetDoubles(ds, item, DICOM_TAG(0x0040, 0xA138)); o && !o->empty())
            a.offsets = *o;
        else
            a.rangeType = DICOM_TEMPORAL_RANGE_NONE;
    }
    if (auto g = GetUS(ds, item, DICOM_TAG(0x0040, 0xA180)); g && !g->empty()) a.groupNumber = g->front();
    // Must come last, since assigning a list can move its storage and leave the record pointing at
    // the old one.
    a.Refresh();
}

}  // namespace vdicom::detail::wave
