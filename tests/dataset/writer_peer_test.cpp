// Files we write, read by other DICOM software: dcmtk's dcmdump, pydicom
// and dicom3tools' dciodvfy must accept each encoding, with and without
// group lengths and defined lengths, without a warning about the encoding.
// Each peer that is not installed is skipped.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>
#include <string>
#include <vector>

#include "support.h"

using namespace dstest;
using Bytes = std::vector<unsigned char>;

namespace {

// The shell's "command -v" exits with 0 if it finds the program on the PATH. The name goes into
// the command unquoted, so it must be a plain word.
bool Installed(const char *program) {
    std::string probe = std::string("command -v ") + program + " >/dev/null 2>&1";
    return std::system(probe.c_str()) == 0;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string Slurp(const std::string &path) {
    std::string text;
    if (FILE *f = std::fopen(path.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
        std::fclose(f);
    }
    return text;
}

// Runs a shell command; returns its exit status, its stderr and stdout.
int RunCommand(const std::string &command, std::string *err, std::string *out) {
    TempDir dir;
    // The two streams go to separate files, so a test can demand an empty stderr whatever the
    // program prints to stdout.
    const std::string outPath = dir / "out", errPath = dir / "err";
    // The redirections are appended to the text, so they cover only the last part of a command
    // joined with ';' or '&&'.
    int status = std::system((command + " >'" + outPath + "' 2>'" + errPath + "'").c_str());
    *out = Slurp(outPath);
    *err = Slurp(errPath);
    // std::system returns a wait status, not the exit code itself. A command ended by a signal
    // gives -1, which cannot be mistaken for success.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Inserts at the top level if parent is null, otherwise below parent. An empty value leaves the
// new element without data, which is how the image gets its zero-length elements. The value is a
// std::string so that its size, not a NUL, ends the data.
_DICOMELEMENT *Put(VDicomDS &ds, _DICOMELEMENT *parent, uint32_t tag, const char *vr, const std::string &value) {
    _DICOMELEMENT *e = parent ? ds.InsertElement(parent, 1, tag, DICOM_VR_CODE(vr[0], vr[1]), 0, 0)
                              : ds.InsertElement(nullptr, 0, tag, DICOM_VR_CODE(vr[0], vr[1]), 0, 0);
    EXPECT_NE(e, nullptr) << TagText(tag);
    if (e && !value.empty()) {
        EXPECT_TRUE(ds.SetBinaryValue(e, value.data(), static_cast<uint32_t>(value.size())));
    }
    return e;
}

// Writes the low width bytes of each number, lowest first: Le({200}, 2) gives C8 00. Width may be
// at most 4, since a uint32_t cannot be shifted by 32 or more. 64-bit values are passed as two
// words, low word first.
std::string Le(std::initializer_list<uint32_t> values, int width) {
    std::string s;
    for (uint32_t v : values)
        for (int i = 0; i < width; ++i) s += static_cast<char>(v >> (8 * i));
    return s;
}

// A small secondary capture image with a code sequence, nested items,
// private elements of every long-header VR and values of odd length.
void Image(VDicomDS &ds) {
    const std::string root = "1.2.826.0.1.3680043.10.1234.";
    // The explicit length is needed: the literal begins with a NUL, and without the length the
    // string would be empty.
    Put(ds, nullptr, 0x00020001, "OB", std::string("\0\1", 2));
    // 25 characters and one NUL, so this UID is already even, unlike the one that follows.
    Put(ds, nullptr, 0x00020002, "UI", std::string("1.2.840.10008.5.1.4.1.1.7\0", 26));
    Put(ds, nullptr, 0x00020003, "UI", root + "7.1");  // odd: padded by the writer
    Put(ds, nullptr, 0x00020012, "UI", root + "0");
    Put(ds, nullptr, 0x00020013, "SH", "VDICOM_TEST");
    Put(ds, nullptr, 0x00080008, "CS", "ORIGINAL\\PRIMARY");
    Put(ds, nullptr, 0x00080016, "UI", std::string("1.2.840.10008.5.1.4.1.1.7\0", 26));
    // Must equal the UID in 0002,0003, because the meta information names the same instance as the
    // data set.
    Put(ds, nullptr, 0x00080018, "UI", root + "7.1");
    Put(ds, nullptr, 0x00080020, "DA", "20240101");
    Put(ds, nullptr, 0x00080030, "TM", "120000");
    Put(ds, nullptr, 0x00080050, "SH", "");
    Put(ds, nullptr, 0x00080060, "CS", "OT");
    Put(ds, nullptr, 0x00080064, "CS", "WSD");
    Put(ds, nullptr, 0x00080090, "PN", "");
    _DICOMELEMENT *codes = ds.InsertElement(nullptr, 0, 0x00082218, DICOM_VR_CODE('S', 'Q'), 1, 0);
    for (int i = 0; i < 2; ++i) {
        // Items are appended, so loop order is file order. The pydicom script relies on this when
        // it reads "T-D0050" from item 1.
        _DICOMELEMENT *item = ds.InsertElement(codes, 1, 0xFFFEE000, 0, 1, DICOM_APPEND);
        // The first item has an empty short code and carries its code in the UC element below,
        // which only that item gets.
        Put(ds, item, 0x00080100, "SH", i ? "T-D0050" : "");
        Put(ds, item, 0x00080102, "SH", "SRT");
        Put(ds, item, 0x00080104, "LO", "Tissue");
        if (!i) Put(ds, item, 0x00080119, "UC", "A long code value of the UC VR");
    }
    // The private creator: element 0010 reserves 0009,1000 to 0009,10FF, the block that holds the
    // private elements below.
    Put(ds, nullptr, 0x00090010, "LO", "VDICOM TEST");
    // The words 0 and 3FF00000, low word first, form the 64-bit double 1.0.
    Put(ds, nullptr, 0x00091001, "OD", Le({0, 0x3FF00000}, 4));
    Put(ds, nullptr, 0x00091002, "OL", Le({1, 2}, 4));
    Put(ds, nullptr, 0x00091003, "OV", Le({5, 0}, 4));
    Put(ds, nullptr, 0x00091004, "SV", Le({7, 0}, 4));
    Put(ds, nullptr, 0x00091005, "UV", Le({9, 0}, 4));
    Put(ds, nullptr, 0x00091006, "UR", "http://example.com/a");
    Put(ds, nullptr, 0x00091007, "UT", "Unlimited text.");
    Put(ds, nullptr, 0x00100010, "PN", "Test^Writer");
    Put(ds, nullptr, 0x00100020, "LO", "W1");
    Put(ds, nullptr, 0x00100030, "DA", "");
    Put(ds, nullptr, 0x00100040, "CS", "O");
    Put(ds, nullptr, 0x00200010, "SH", "1");
    Put(ds, nullptr, 0x00200011, "IS", "1");
    Put(ds, nullptr, 0x00200013, "IS", "1");
    Put(ds, nullptr, 0x00200020, "CS", "");
    Put(ds, nullptr, 0x0020000D, "UI", root + "7");
    Put(ds, nullptr, 0x0020000E, "UI", root + "7.2");
    Put(ds, nullptr, 0x00280002, "US", Le({1}, 2));
    Put(ds, nullptr, 0x00280004, "CS", "MONOCHROME2");
    // Rows, columns and bit depth must agree with the pixel loop below: 4 x 4 pixels of 16 bits
    // are 32 bytes. The largest value, 15 * 200 = 3000, fits the 12 stored bits, which end at
    // 4095.
    Put(ds, nullptr, 0x00280010, "US", Le({4}, 2));
    Put(ds, nullptr, 0x00280011, "US", Le({4}, 2));
    Put(ds, nullptr, 0x00280100, "US", Le({16}, 2));
    Put(ds, nullptr, 0x00280101, "US", Le({12}, 2));
    Put(ds, nullptr, 0x00280102, "US", Le({11}, 2));
    Put(ds, nullptr, 0x00280103, "US", Le({0}, 2));
    std::string pixels;
    for (uint32_t i = 0; i < 16; ++i) pixels += Le({i * 200}, 2);
    Put(ds, nullptr, 0x7FE00010, "OW", pixels);
}

// The name becomes the start of the file name, and the tests look for it there to leave out checks
// that do not apply.
struct Variant {
    const char *name;
    unsigned short flags;
};

const Variant kVariants[] = {
    {"implicit", DICOM_DS_LITTLE_ENDIAN | DICOM_DS_IMPLICIT_VR},
    {"explicit", DICOM_DS_LITTLE_ENDIAN | DICOM_DS_EXPLICIT_VR},
    {"big", DICOM_DS_BIG_ENDIAN | DICOM_DS_EXPLICIT_VR},
};

class WriterPeers : public ::testing::Test {
protected:
    // Every variant, plus deflated, each with and without group lengths and
    // defined lengths.
    std::vector<std::string> WriteAll() {
        std::vector<std::string> files;
        // Runs through 0, 0x40, 0x80 and 0xC0, the four combinations of two flag bits. With three
        // variants and the deflated file in each round, this makes 16 files.
        for (unsigned short extra = 0; extra <= 0xC0; extra += 0x40) {
            for (const Variant &v : kVariants) {
                // Each file is written from a newly built data set, so nothing one save may change
                // reaches the next.
                VDicomDS ds;
                Image(ds);
                std::string path = m_dir / (std::string(v.name) + "_" + std::to_string(extra) + ".dcm");
                EXPECT_EQ(ds.SaveDS(path.c_str(), DICOM_DS_META_INFORMATION | v.flags | extra), DICOM_RESULT_SUCCESS);
                files.push_back(path);
            }
            VDicomDS ds;
            Image(ds);
            // Deflate is chosen by this transfer syntax UID in the data set; the flags passed to
            // SaveDS name neither byte order nor VR encoding.
            Put(ds, nullptr, 0x00020010, "UI", "1.2.840.10008.1.2.1.99");
            std::string path = m_dir / ("deflated_" + std::to_string(extra) + ".dcm");
            EXPECT_EQ(ds.SaveDS(path.c_str(), DICOM_DS_META_INFORMATION | extra), DICOM_RESULT_SUCCESS);
            files.push_back(path);
        }
        return files;
    }
    // Belongs to the fixture and not to WriteAll, because the files must still be there when the
    // peers read them.
    TempDir m_dir;
};

TEST_F(WriterPeers, DcmdumpReadsEveryFileWithoutComplaint) {
    if (!Installed("dcmdump")) GTEST_SKIP() << "dcmdump is not installed";
    for (const std::string &file : WriteAll()) {
        std::string err, out;
        // With +L dcmdump prints long values in full instead of cutting them off.
        EXPECT_EQ(RunCommand("dcmdump +L '" + file + "'", &err, &out), 0) << file;
        EXPECT_EQ(err, "") << file;
        // Every private element of a long-header VR arrived with its VR
        // (an implicit file has none to carry).
        if (file.find("implicit") == std::string::npos) {
            for (const char *line : {"(0009,1001) OD", "(0009,1002) OL", "(0009,1003) OV", "(0009,1004) SV",
                                     "(0009,1005) UV", "(0009,1006) UR", "(0009,1007) UT", "(0008,0119) UC"})
                EXPECT_NE(out.find(line), std::string::npos) << file << ": " << line;
        }
        // dcmdump puts text values in square brackets, so this also shows that nothing was added
        // to the name.
        EXPECT_NE(out.find("[Test^Writer]"), std::string::npos) << file;
    }
}

TEST_F(WriterPeers, PydicomReadsEveryValue) {
    std::string err, out;
    // Probes the same interpreter path that later runs the script; another python3 on the PATH
    // might have different packages.
    if (RunCommand("/usr/bin/python3 -c 'import pydicom'", &err, &out) != 0)
        GTEST_SKIP() << "pydicom is not installed";
    // Warnings are errors; every value is converted; the pixel values and a
    // nested code value must come out as written.
    const char *script =
        "import sys, warnings, pydicom\n"
        "warnings.simplefilter('error')\n"
        "ds = pydicom.dcmread(sys.argv[1])\n"
        "for e in ds.iterall(): e.value\n"
        "assert ds[0x00082218][1][0x00080100].value == 'T-D0050', ds[0x00082218][1]\n"
        "assert list(ds.pixel_array.flatten()) == [i * 200 for i in range(16)]\n"
        "assert str(ds.PatientName) == 'Test^Writer'\n"
        "assert ds.file_meta.MediaStorageSOPInstanceUID.endswith('7.1')\n";
    // The script contains single quotes, which would end a quoted -c argument, so it is passed as
    // a file.
    std::string scriptPath = m_dir / "check.py";
    FILE *f = std::fopen(scriptPath.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(script, f);
    // Closing flushes the buffered text, so it must happen before Python opens the script.
    std::fclose(f);
    for (const std::string &file : WriteAll()) {
        // A failed assert or a warning raises an exception in the script, which gives a nonzero
        // status and a traceback in err.
        EXPECT_EQ(RunCommand("/usr/bin/python3 '" + scriptPath + "' '" + file + "'", &err, &out), 0) << file << "\n" << err;
        EXPECT_EQ(err, "") << file;
    }
}

TEST_F(WriterPeers, DciodvfyFindsNoEncodingError) {
    if (!Installed("dciodvfy")) GTEST_SKIP() << "dciodvfy is not installed";
    for (const std::string &file : WriteAll()) {
        // dciodvfy reads no deflated files (pydicom's own image_dfl.dcm fails alike).
        if (file.find("deflated") != std::string::npos) continue;
        std::string err, out;
        // The exit status is ignored on purpose, since complaints about the object's content are
        // tolerated. Only the text decides.
        RunCommand("dciodvfy '" + file + "'", &err, &out);
        std::string all = out + err;
        // Errors of the object itself (an IOD attribute left out) are not
        // the writer's; lines about lengths, VRs, padding and the meta
        // information are.
        size_t at = 0;
        while ((at = all.find("Error", at)) != std::string::npos) {
            size_t end = all.find('\n', at);
            // Takes the text from "Error" to the end of the line. If the last line has no newline,
            // end is npos, and substr stops at the end of the string.
            std::string line = all.substr(at, end - at);
            EXPECT_EQ(line.find("length"), std::string::npos) << file << ": " << line;
            EXPECT_EQ(line.find("VR"), std::string::npos) << file << ": " << line;
            EXPECT_EQ(line.find("pad"), std::string::npos) << file << ": " << line;
            EXPECT_EQ(line.find("Meta"), std::string::npos) << file << ": " << line;
            EXPECT_EQ(line.find("Group Length"), std::string::npos) << file << ": " << line;
            // Going on from the line's end checks each line once, even if it says "Error" twice.
            // If end is npos, the next find returns npos and the loop stops.
            at = end;
        }
    }
}

}  // namespace
