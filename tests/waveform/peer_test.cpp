// An ECG written by us, checked by pydicom and dciodvfy: pydicom's
// waveform_ecg.dcm with its groups read, deleted and added again.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "vdicom/waveform.h"

namespace {

// The path is where the distribution's own pydicom package puts its data; SetUp skips the tests
// where the file cannot be read.
const char *kECG = "/usr/lib/python3/dist-packages/pydicom/data/test_files/waveform_ecg.dcm";

// Runs the command through the shell and reads until end of file before pclose, so a long output
// cannot block the child. The status is the raw wait status, not the exit code: 0 still means
// success, and -1 that no shell was started. Error output is captured only if the command itself
// redirects it.
std::string Shell(const std::string &command, int *status) {
    std::string out;
    if (FILE *p = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
        *status = pclose(p);
    } else {
        *status = -1;
    }
    return out;
}

bool Have(const char *program) {
    int status = 0;
    Shell(std::string("command -v ") + program + " >/dev/null 2>&1", &status);
    return status == 0;
}

// Every test starts with its own folder and a freshly rewritten ECG in m_path, so the tests share
// no state.
class WrittenECG : public ::testing::Test {
protected:
    void SetUp() override {
        if (access(kECG, R_OK) != 0) GTEST_SKIP() << "pydicom's test files are not installed";
        // A writable array, because mkdtemp replaces the X characters in place.
        char pattern[] = "/tmp/vdicom-ecg-XXXXXX";
        const char *dir = mkdtemp(pattern);
        ASSERT_NE(dir, nullptr);
        // Stored before the first assertion on the data, so that TearDown removes the folder even
        // when SetUp stops halfway.
        m_dir = dir;
        m_path = m_dir + "/ecg.dcm";
        VDicomDS ds;
        ASSERT_EQ(ds.LoadDS(kECG, 0), 0);
        // Both groups are taken out before anything is deleted, as they are what gets added back
        // below.
        VDicomWaveformGroup groups[2];
        for (uint32_t i = 0; i < 2; ++i) ASSERT_EQ(ds.GetWaveformGroup(i, &groups[i]), 0);
        // The higher index goes first, so index 0 still names the first group afterwards.
        ASSERT_EQ(ds.DeleteWaveformGroup(1, 0), 0);
        ASSERT_EQ(ds.DeleteWaveformGroup(0, 0), 0);
        ASSERT_EQ(ds.GetWaveformGroupCount(), 0u);
        // The annotations that named the first group went with it.
        ASSERT_EQ(ds.FindFirstElement(nullptr, DICOM_TAG(0x0040, 0xB020), 0), nullptr);
        // Two conditions the source file breaks (PS3.3 C.7.3.1, C.10.9):
        // Laterality of a series without paired body part, and a time
        // offset where Acquisition DateTime is given.
        ds.DeleteElement(ds.FindFirstElement(nullptr, DICOM_TAG(0x0020, 0x0060), 1));
        for (VDicomWaveformGroup &g : groups) g.SetMultiplexGroupTimeOffset(0, 0);
        // Added in reverse order at index 0: the same order, annotations
        // renumbered behind the group inserted first.
        ASSERT_EQ(ds.AddWaveformGroup(&groups[1], 0, 0), 0);
        ASSERT_EQ(ds.AddWaveformGroup(&groups[0], 0, 0), 0);
        ASSERT_EQ(ds.SaveDS(m_path.c_str(), 0), 0);
    }
    void TearDown() override {
        // m_dir is empty when SetUp skipped or got no folder; there is nothing to remove then.
        if (!m_dir.empty()) std::system(("rm -rf '" + m_dir + "'").c_str());
    }
    std::string m_dir, m_path;
};

TEST_F(WrittenECG, PydicomReadsTheSameWaveforms) {
    if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/python3";
    // A failed assert ends Python with a nonzero status and its trace lands in the output. The
    // annotation texts are sorted first, so their order does not matter.
    const std::string script =
        "import sys, numpy as np, pydicom\n"
        "a = pydicom.dcmread(sys.argv[1]); b = pydicom.dcmread(sys.argv[2])\n"
        "for g in range(2):\n"
        "    assert np.array_equal(a.waveform_array(g), b.waveform_array(g)), g\n"
        "    ia, ib = a.WaveformSequence[g], b.WaveformSequence[g]\n"
        "    assert ia.MultiplexGroupLabel == ib.MultiplexGroupLabel\n"
        "    assert ia.WaveformOriginality == ib.WaveformOriginality\n"
        "    for ca, cb in zip(ia.ChannelDefinitionSequence, ib.ChannelDefinitionSequence):\n"
        "        assert ca.ChannelSourceSequence[0].CodeMeaning == cb.ChannelSourceSequence[0].CodeMeaning\n"
        "        assert float(ca.ChannelSensitivity) == float(cb.ChannelSensitivity)\n"
        "texts = lambda d: sorted(str(i.get('UnformattedTextValue', '')) + str(i.get('NumericValue', '')) "
        "for i in d.WaveformAnnotationSequence)\n"
        "assert texts(a) == texts(b)\n"
        "print('ok')\n";
    const std::string scriptPath = m_dir + "/check.py";
    FILE *f = fopen(scriptPath.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs(script.c_str(), f);
    // Closing flushes the script to disk before Python opens it.
    fclose(f);
    int status = 0;
    const std::string out =
        Shell("/usr/bin/python3 '" + scriptPath + "' '" + kECG + "' '" + m_path + "' 2>&1", &status);
    // A missing module also gives a nonzero status, so this must come before the check of the
    // status.
    if (out.find("No module named") != std::string::npos) GTEST_SKIP() << out;
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("ok"), std::string::npos) << out;
}

TEST_F(WrittenECG, DciodvfyFindsNoError) {
    if (!Have("dciodvfy")) GTEST_SKIP() << "dciodvfy is not installed";
    int status = 0;
    const std::string out = Shell("dciodvfy '" + m_path + "' 2>&1", &status);
    // The verdict rests on the text, not on the exit status. Finding the name of the object type
    // shows that the tool ran and recognised the file; without it, an empty output would pass the
    // next check.
    EXPECT_NE(out.find("TwelveLeadECG"), std::string::npos) << out;
    EXPECT_EQ(out.find("Error"), std::string::npos) << out;
}

}  // namespace
