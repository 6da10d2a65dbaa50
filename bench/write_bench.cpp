// Writing speed: a set holding a large multi-frame Pixel Data value that
// lies in an input file (as after loading), written in its own encoding and
// byte-swapped, against copying the same bytes with read/write and with
// copy_file_range (what cp does); and a set of about 200,000 elements in
// nested sequences, written plain and with group and defined lengths.
//
// BENCH_SCALE (default 1) scales both: 1 gives 500 MiB of pixel data and
// 200,000 elements. Files go to $TMPDIR (else /tmp).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dataset/internals.h"
#include "dataset/value_storage.h"
#include "platform/os/tempfile.h"
#include "vdicom/dataset.h"
#include "vdicom/dictionary.h"

namespace {

double Scale() {
    const char *s = std::getenv("BENCH_SCALE");
    double v = s ? std::atof(s) : 1.0;
    return v > 0 ? v : 1.0;
}

char g_folder[4096];
char g_input[4200];

// Removes what the benchmarks leave: the input and the scratch folder.
void CleanUp() {
    if (g_input[0]) ::unlink(g_input);
    if (g_folder[0]) ::rmdir(g_folder);
}

std::string Folder() {
    if (!g_folder[0]) {
        std::snprintf(g_folder, sizeof g_folder, "%s/vdicom-write-XXXXXX", vdicom::os::SystemTempDirectory());
        if (!mkdtemp(g_folder)) std::snprintf(g_folder, sizeof g_folder, "/tmp");
        else std::atexit(CleanUp);
    }
    return g_folder;
}

uint32_t PixelBytes() { return static_cast<uint32_t>(500.0 * 1024 * 1024 * Scale()) & ~7u; }

// The input file: bytes that stand for the pixel data of a loaded file.
const std::string &Input() {
    static std::string path = [] {
        std::string p = Folder() + "/pixels.bin";
        std::snprintf(g_input, sizeof g_input, "%s", p.c_str());
        int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<unsigned char> block(1 << 20);
        for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<unsigned char>(i * 31);
        for (uint32_t done = 0; done < PixelBytes();) {
            uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(block.size()), PixelBytes() - done);
            if (::write(fd, block.data(), n) != static_cast<ssize_t>(n)) break;
            done += n;
        }
        ::close(fd);
        return p;
    }();
    return path;
}

void LargeSet(VDicomDS &ds, VDicomFile &input) {
    input.Open(Input().c_str(), DICOM_FILE_MODE_LOAD);
    auto put = [&](uint32_t tag, const char *vr, const std::string &v) {
        _DICOMELEMENT *e = ds.InsertElement(nullptr, 0, tag, DICOM_VR_CODE(vr[0], vr[1]), 0, 0);
        ds.SetBinaryValue(e, v.data(), static_cast<uint32_t>(v.size()));
    };
    put(0x00080016, "UI", std::string("1.2.840.10008.5.1.4.1.1.7.2\0", 28));
    put(0x00100010, "PN", "Bench^Input");
    _DICOMELEMENT *pixels = ds.InsertElement(nullptr, 0, 0x7FE00010, DICOM_VR_CODE('O', 'W'), 0, 0);
    vdicom::detail::AttachSegment(pixels, &input, 0, PixelBytes());
}

void BM_WriteLargeValue(benchmark::State &state) {
    VDicomDS ds(Folder().c_str());
    VDicomFile input;
    LargeSet(ds, input);
    const std::string out = Folder() + "/out.dcm";
    const unsigned short order = state.range(0) ? DICOM_DS_BIG_ENDIAN : DICOM_DS_LITTLE_ENDIAN;
    for (auto _ : state)
        if (ds.SaveDS(out.c_str(), DICOM_DS_META_INFORMATION | order | DICOM_DS_EXPLICIT_VR) != 0)
            state.SkipWithError("save failed");
    state.SetBytesProcessed(int64_t(state.iterations()) * PixelBytes());
    ::unlink(out.c_str());
}
BENCHMARK(BM_WriteLargeValue)->Arg(0)->Arg(1)->ArgName("swap")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CopyReadWrite(benchmark::State &state) {
    const std::string out = Folder() + "/copy.bin";
    std::vector<unsigned char> buffer(state.range(0));
    for (auto _ : state) {
        int in = ::open(Input().c_str(), O_RDONLY);
        int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ssize_t n;
        while ((n = ::read(in, buffer.data(), buffer.size())) > 0)
            if (::write(fd, buffer.data(), static_cast<size_t>(n)) != n) break;
        ::close(fd);
        ::close(in);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * PixelBytes());
    ::unlink(out.c_str());
}
BENCHMARK(BM_CopyReadWrite)->Arg(65000)->Arg(256 * 1024)->ArgName("buffer")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CopyFileRange(benchmark::State &state) {
    const std::string out = Folder() + "/copy.bin";
    for (auto _ : state) {
        int in = ::open(Input().c_str(), O_RDONLY);
        int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        while (::copy_file_range(in, nullptr, fd, nullptr, 1 << 30, 0) > 0) {
        }
        ::close(fd);
        ::close(in);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * PixelBytes());
    ::unlink(out.c_str());
}
BENCHMARK(BM_CopyFileRange)->Unit(benchmark::kMillisecond)->UseRealTime();

// About 200,000 elements counted like dcmdump lines: 40 top-level
// sequences of items, each item with four values and a nested sequence of
// two items with three values each.
void ManyElements(VDicomDS &ds) {
    const uint32_t items = static_cast<uint32_t>(200000 * Scale() / 40 / 14);
    auto put = [&](_DICOMELEMENT *parent, uint32_t tag, const char *vr, const char *v, uint32_t n) {
        _DICOMELEMENT *e = ds.InsertElement(parent, 1, tag, DICOM_VR_CODE(vr[0], vr[1]), 0, 0);
        ds.SetBinaryValue(e, v, n);
    };
    for (uint32_t s = 0; s < 40; ++s) {
        _DICOMELEMENT *sq = ds.InsertElement(nullptr, 0, 0x00091000 + s, DICOM_VR_CODE('S', 'Q'), 1, 0);
        for (uint32_t i = 0; i < items; ++i) {
            _DICOMELEMENT *item = ds.InsertElement(sq, 1, 0xFFFEE000, 0, 1, DICOM_APPEND);
            put(item, 0x00080100, "SH", "T-D0050 ", 8);
            put(item, 0x00080102, "SH", "SRT ", 4);
            put(item, 0x00080104, "LO", "Tissue", 6);
            put(item, 0x00280010, "US", "\x00\x02", 2);
            _DICOMELEMENT *inner = ds.InsertElement(item, 1, 0x00400008, DICOM_VR_CODE('S', 'Q'), 1, 0);
            for (int k = 0; k < 2; ++k) {
                _DICOMELEMENT *deep = ds.InsertElement(inner, 1, 0xFFFEE000, 0, 1, DICOM_APPEND);
                put(deep, 0x00080100, "SH", "CODE", 4);
                put(deep, 0x00080104, "LO", "Meaning ", 8);
                put(deep, 0x00100020, "LO", "ID", 2);
            }
        }
    }
}

void BM_WriteManyElements(benchmark::State &state) {
    VDicomDS ds(Folder().c_str());
    ManyElements(ds);
    const std::string out = Folder() + "/many.dcm";
    const unsigned short extra = static_cast<unsigned short>(state.range(0));
    for (auto _ : state)
        if (ds.SaveDS(out.c_str(), DICOM_DS_META_INFORMATION | DICOM_DS_LITTLE_ENDIAN | DICOM_DS_EXPLICIT_VR | extra) != 0)
            state.SkipWithError("save failed");
    ::unlink(out.c_str());
}
BENCHMARK(BM_WriteManyElements)->Arg(0)->Arg(DICOM_DS_GROUP_LENGTHS | DICOM_DS_DEFINED_SEQUENCE_LENGTHS)
    ->ArgName("flags")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

namespace {

// A directory of records linked by (0004,1400) and (0004,1420), as many as
// BENCH_SCALE * 100,000: its offsets are resolved in one pass, so it saves
// in about the time of any set of that size.
void BM_WriteDirectory(benchmark::State &state) {
    VDicomDS ds(Folder().c_str());
    const uint32_t records = static_cast<uint32_t>(100000 * Scale());
    auto link = [&](_DICOMELEMENT *parent, uint32_t tag, uint32_t key) {
        _DICOMELEMENT *e = parent ? ds.InsertElement(parent, 1, tag, DICOM_VR_CODE('U', 'L'), 0, 0)
                                  : ds.InsertElement(nullptr, 0, tag, DICOM_VR_CODE('U', 'L'), 0, 0);
        ds.SetBinaryValue(e, &key, 4);
        e->offset = key;
    };
    link(nullptr, 0x00041200, 1);
    link(nullptr, 0x00041202, records);
    _DICOMELEMENT *sq = ds.InsertElement(nullptr, 0, 0x00041220, DICOM_VR_CODE('S', 'Q'), 1, 0);
    for (uint32_t k = 1; k <= records; ++k) {
        _DICOMELEMENT *item = ds.InsertElement(sq, 1, 0xFFFEE000, 0, 1, DICOM_APPEND);
        item->offset = k;
        link(item, 0x00041400, k < records ? k + 1 : 0);
        link(item, 0x00041420, 0);
        _DICOMELEMENT *type = ds.InsertElement(item, 1, 0x00041430, DICOM_VR_CODE('C', 'S'), 0, 0);
        ds.SetBinaryValue(type, "IMAGE ", 6);
    }
    const std::string out = Folder() + "/DICOMDIR";
    for (auto _ : state)
        if (ds.SaveDS(out.c_str(), DICOM_DS_META_INFORMATION | DICOM_DS_LITTLE_ENDIAN | DICOM_DS_EXPLICIT_VR) != 0)
            state.SkipWithError("save failed");
    ::unlink(out.c_str());
}
BENCHMARK(BM_WriteDirectory)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
