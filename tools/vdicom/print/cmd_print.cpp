// vdicom print: Basic Grayscale or Color Print Management (PS3.4 H) of
// images: one film session, a film box per page of the display format
// with the images in order, print, delete.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "command.h"
#include "common/loaded_file.h"
#include "common/net_tool.h"
#include "print/print_client.h"

namespace {

using namespace tool;

int Run(int argc, char **argv);
// Run is declared ahead because the two need each other: the table points at Run, and Run passes
// the table to UsageError. In the option list a trailing = marks an option that takes a value, so
// it has to agree with the parsing in Run.
const Command kPrint = {
    "print",
    "[--aet A] [--aec B] [--format \"STANDARD\\\\2,2\"] [--film-size 14INX17IN] [--orientation PORTRAIT] "
    "[--copies N] [--medium TYPE] [--color] [--annotation TEXT]... [--annotation-format ID] [--lut FILE|SHAPE] "
    "[--magnification TYPE] [--timeout S] HOST PORT IMAGE...",
    "print images on a DICOM printer (a film box per page, images in order)", Run,
    "--aet= --aec= --format= --film-size= --orientation= --copies= --medium= --color --annotation= "
    "--annotation-format= --lut= --magnification= --timeout="};
VDICOM_REGISTER_COMMAND(kPrint);

// Decides whether --lut names a file or a shape. A folder, or a path that stat cannot reach,
// counts as no file, so a mistyped file name is sent to the printer as a shape.
bool IsFile(const char *path) {
    struct stat st {};
    return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// Holds the command line for the whole run. The session and film box parameters point into these
// strings, so they must neither change nor go away before the last film box is created. Empty
// strings leave the library's default in place.
struct Options {
    std::string calling = "VDICOM", called = "ANY-SCP";
    std::string format = "STANDARD\\1,1", filmSize, orientation, medium, lut, magnification, annotationFormat;
    std::vector<std::string> annotations;
    int copies = -1;
    bool colour = false;
    unsigned short timeout = 30;
};

// Ends the run after a failed step once the association is up. The text is fetched before Release,
// while the client still holds the state of the failure; the result of Release itself is ignored.
// The return value is the exit status, so callers can return it directly.
int Fail(const char *what, int rc, VDicomPrintSCU &client) {
    std::fprintf(stderr, "vdicom print: %s failed: %s\n", what, PrintResultText(rc, client).c_str());
    client.Release();
    return 1;
}

// Works in stages: parse, load every file, associate, create the session and the optional LUT,
// print page by page, then delete and release. Files are loaded before the network is touched, so
// an unreadable image ends the run before anything is printed.
int Run(int argc, char **argv) {
    Options o;
    const char *host = nullptr, *port = nullptr;
    std::vector<const char *> images;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> const char * { return i + 1 < argc ? argv[++i] : nullptr; };
        const char *v = nullptr;
        if (a == "--color") o.colour = true;
        else if (a.rfind("--", 0) == 0 && !(v = value())) return UsageError(kPrint, ("missing value of " + a).c_str());
        else if (a == "--aet") o.calling = v;
        else if (a == "--aec") o.called = v;
        else if (a == "--format") o.format = v;
        else if (a == "--film-size") o.filmSize = v;
        else if (a == "--orientation") o.orientation = v;
        else if (a == "--medium") o.medium = v;
        else if (a == "--magnification") o.magnification = v;
        else if (a == "--annotation") o.annotations.push_back(v);
        else if (a == "--annotation-format") o.annotationFormat = v;
        else if (a == "--lut") o.lut = v;
        else if (a == "--copies") {
            char *end = nullptr;
            long n = std::strtol(v, &end, 10);
            // An empty value passes the *end test but parses as 0, so the lower bound catches it.
            if (*end || n < 1 || n > 99) return UsageError(kPrint, "--copies takes 1 to 99");
            o.copies = static_cast<int>(n);
        } else if (a == "--timeout") {
            if (!ParseTimeout(v, &o.timeout)) return UsageError(kPrint, "--timeout takes 1 to 3600 seconds");
        } else if (!host) host = argv[i];
        else if (!port) port = argv[i];
        else images.push_back(argv[i]);
    }
    unsigned int portNumber = 0;
    if (!host || !port || !ParsePort(port, &portNumber)) return UsageError(kPrint, "HOST and PORT expected");
    if (images.empty()) return UsageError(kPrint, "no IMAGE given");
    // Annotation text without a format ID gets this one, since the ID is what goes into the film
    // box parameters.
    if (!o.annotations.empty() && o.annotationFormat.empty()) o.annotationFormat = "ANNOTATION";

    std::vector<std::unique_ptr<LoadedFile>> loaded;
    for (const char *path : images) {
        loaded.push_back(std::make_unique<LoadedFile>());
        if (!loaded.back()->Load("print", path)) return 1;
    }
    LoadedFile lutFile;
    // A regular file wins over a shape: if the current folder holds a file with the name of a
    // shape, that file is loaded.
    const bool lutFromFile = !o.lut.empty() && IsFile(o.lut.c_str());
    if (lutFromFile && !lutFile.Load("print", o.lut.c_str())) return 1;

    if (VDicomNet::StartUp() != 0) return 1;
    PrintClient client;
    client.SetTimeout(o.timeout);
    // A bit mask of the SOP classes to propose: one meta class, grayscale or colour, plus the
    // optional classes this run needs. The print job class is always asked for.
    unsigned short classes = o.colour ? PRINTSCU_BASIC_COLOR_PM_META_SOP_CLASS : PRINTSCU_BASIC_GRAYSCALE_PM_META_SOP_CLASS;
    if (!o.lut.empty()) classes |= PRINTSCU_PRESENTATION_LUT_SOP_CLASS;
    if (!o.annotations.empty()) classes |= PRINTSCU_BASIC_ANNOTATION_BOX_SOP_CLASS;
    classes |= PRINTSCU_PRINT_JOB_SOP_CLASS;
    // Reported here and not through Fail, which would release an association that was never made.
    if (int rc = client.Associate(host, portNumber, o.called.c_str(), o.calling.c_str(), classes)) {
        std::fprintf(stderr, "vdicom print: cannot associate with %s:%u: %s\n", host, portNumber,
                     PrintResultText(rc, client).c_str());
        return 1;
    }
    std::printf("associated with %s at %s:%u\n", o.called.c_str(), host, portNumber);

    tagFILMSESSIONPARAMETERS session;
    VDicomPrintSCU::GetDefaultFilmSessionParameters(&session, DICOM_FILMSESSIONPARAMETERS_SIZE);
    // Overwrites the library's default even without --copies, in which case -1 is passed on.
    session.nNumberOfCopies = o.copies;
    if (!o.medium.empty()) session.pszMediumType = o.medium.c_str();
    if (int rc = client.CreateFilmSession(&session, o.colour)) return Fail("film session N-CREATE", rc, client);
    std::printf("film session %s\n", client.GetFilmSessionInstanceUID());

    std::string lutUid;
    if (!o.lut.empty()) {
        // Exactly one of the two arguments is set: the data set of the file, or the name of the
        // shape.
        int rc = lutFromFile ? client.CreatePresentationLUT(lutFile.ds(), nullptr)
                             : client.CreatePresentationLUT(nullptr, o.lut.c_str());
        if (rc) return Fail("presentation LUT N-CREATE", rc, client);
        // Kept for the whole run: each film box refers to this UID, and the LUT is deleted by it
        // at the end.
        lutUid = client.GetPresentationLUTInstanceUID();
        std::printf("presentation LUT %s\n", lutUid.c_str());
    }

    tagFILMBOXPARAMETERS box;
    VDicomPrintSCU::GetDefaultFilmBoxParameters(&box, DICOM_FILMBOXPARAMETERS_SIZE);
    box.pszImageDisplayFormat = o.format.c_str();
    if (!o.filmSize.empty()) box.pszFilmSizeID = o.filmSize.c_str();
    if (!o.orientation.empty()) box.pszFilmOrientation = o.orientation.c_str();
    if (!o.magnification.empty()) box.pszMagnificationType = o.magnification.c_str();
    if (!o.annotationFormat.empty()) box.pszAnnotationDisplayFormatID = o.annotationFormat.c_str();

    size_t next = 0;
    int page = 0;
    // next runs on across pages while b starts again on each. With 5 images and 4 boxes a film,
    // page 1 takes images 0 to 3 and page 2 takes image 4, leaving three boxes unfilled.
    while (next < loaded.size()) {
        ++page;
        if (int rc = client.CreateFilmBox(&box, lutUid.empty() ? nullptr : lutUid.c_str()))
            return Fail("film box N-CREATE", rc, client);
        // The number of boxes is asked of the client after the film box exists, not worked out
        // from the format string.
        const uint32_t boxes = client.GetImageBoxesCount();
        std::printf("film box %d %s: %u image boxes, %u annotation boxes\n", page, client.GetFilmBoxInstanceUID(),
                    boxes, client.GetAnnotationBoxesCount());
        // Without a box next would not advance, and the loop would create and print empty films
        // without end.
        if (boxes == 0) return Fail("film box N-CREATE", DICOM_RESULT_BAD_PARAMETER, client);
        for (uint32_t b = 0; b < boxes && next < loaded.size(); ++b, ++next) {
            tagIMAGEBOXPARAMETERS image;
            VDicomPrintSCU::GetDefaultImageBoxParameters(&image, DICOM_IMAGEBOXPARAMETERS_SIZE);
            // Image positions count from 1, while the client's box index b counts from 0.
            image.nImagePosition = static_cast<int32_t>(b + 1);
            if (int rc = client.UpdateImageBox(client.GetImageBoxInstanceUID(b), loaded[next]->ds(), &image, nullptr,
                                               nullptr)) {
                // Written without a line break, so the message from Fail follows the image name on
                // the same line.
                std::fprintf(stderr, "vdicom print: %s: ", images[next]);
                return Fail("image box N-SET", rc, client);
            }
            std::printf("image box %u: %s\n", b + 1, images[next]);
        }
        // The same texts go on every film, starting with the first. Texts beyond the boxes of the
        // film are left out without an error: two texts and one box print the first text only.
        for (uint32_t a = 0; a < o.annotations.size() && a < client.GetAnnotationBoxesCount(); ++a) {
            if (int rc = client.UpdateAnnotationBox(client.GetAnnotationBoxInstanceUID(a),
                                                    static_cast<unsigned short>(a + 1), o.annotations[a].c_str()))
                return Fail("annotation box N-SET", rc, client);
            std::printf("annotation %u: %s\n", a + 1, o.annotations[a].c_str());
        }
        if (int rc = client.PrintFilmBox()) return Fail("film box N-ACTION", rc, client);
        // With an empty print job UID both the label and the UID print as nothing.
        std::printf("printed film box %d%s%s\n", page, client.GetPrintJobInstanceUID()[0] ? ", print job " : "",
                    client.GetPrintJobInstanceUID());
        // Each film box is deleted before the next is created, so the session holds one at a time.
        if (int rc = client.DeleteFilmBox()) return Fail("film box N-DELETE", rc, client);
    }
    if (int rc = client.DeleteFilmSession()) return Fail("film session N-DELETE", rc, client);
    // The LUT goes last, once the film boxes that refer to it and their session are deleted.
    if (!lutUid.empty())
        if (int rc = client.DeletePresentationLUT(lutUid.c_str())) return Fail("presentation LUT N-DELETE", rc, client);
    // A failed release gives exit status 1 even though every film has been sent to print by then.
    if (int rc = client.Release()) {
        std::fprintf(stderr, "vdicom print: release failed: %s\n", PrintResultText(rc, client).c_str());
        return 1;
    }
    std::printf("printed %zu image%s on %d film%s\n", loaded.size(), loaded.size() == 1 ? "" : "s", page,
                page == 1 ? "" : "s");
    return 0;
}

}  // namespace
