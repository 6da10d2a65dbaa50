// vdicom printstatus: the Printer SOP instance's attributes (PS3.4 H.4.6).
#include <cstdio>
#include <string>

#include "command.h"
#include "common/net_tool.h"
#include "print/print_client.h"

namespace {

using namespace tool;

// Declared ahead because kPrintStatus stores its address.
int Run(int argc, char **argv);
const Command kPrintStatus = {"printstatus", "[--aet A] [--aec B] [--color] [--timeout S] HOST PORT",
                              "ask a DICOM printer for its status (printer N-GET)", Run,
                              "--aet= --aec= --color --timeout="};
VDICOM_REGISTER_COMMAND(kPrintStatus);

// Associates, queries the printer, releases, then prints the answer. Bad arguments end in
// UsageError; network failures return 1.
int Run(int argc, char **argv) {
    std::string calling = "VDICOM", called = "ANY-SCP";
    const char *host = nullptr, *port = nullptr;
    bool colour = false;
    unsigned short timeout = 30;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--color") colour = true;
        else if ((a == "--aet" || a == "--aec" || a == "--timeout") && i + 1 == argc)
            return UsageError(kPrintStatus, ("missing value of " + a).c_str());
        else if (a == "--aet") calling = argv[++i];
        else if (a == "--aec") called = argv[++i];
        else if (a == "--timeout") {
            if (!ParseTimeout(argv[++i], &timeout)) return UsageError(kPrintStatus, "--timeout takes 1 to 3600 seconds");
        } else if (!host) host = argv[i];
        else if (!port) port = argv[i];
        else return UsageError(kPrintStatus, "too many arguments");
    }
    unsigned int portNumber = 0;
    if (!host || !port || !ParsePort(port, &portNumber)) return UsageError(kPrintStatus, "HOST and PORT expected");
    if (VDicomNet::StartUp() != 0) return 1;
    PrintClient client;
    client.SetTimeout(timeout);
    // One meta class is proposed, so a printer that offers colour alone needs --color. The same
    // flag goes to GetPrinterInfo below, to match the class negotiated here.
    const unsigned short classes =
        colour ? PRINTSCU_BASIC_COLOR_PM_META_SOP_CLASS : PRINTSCU_BASIC_GRAYSCALE_PM_META_SOP_CLASS;
    // Non-zero means there is no association, hence no Release on this path.
    if (int rc = client.Associate(host, portNumber, called.c_str(), calling.c_str(), classes)) {
        std::fprintf(stderr, "vdicom printstatus: cannot associate with %s:%u: %s\n", host, portNumber,
                     PrintResultText(rc, client).c_str());
        return 1;
    }
    // Called without a buffer, this performs the N-GET; the call with &info further down fetches
    // the values received.
    if (int rc = client.GetPrinterInfo(nullptr, 0, colour)) {
        std::fprintf(stderr, "vdicom printstatus: printer N-GET failed: %s\n", PrintResultText(rc, client).c_str());
        // The association exists here and is released before leaving. The message is built first,
        // while the client still holds the failed operation's result.
        client.Release();
        return 1;
    }
    tagPRINTERINFO info;
    client.GetPrinterInfo(&info, DICOM_PRINTERINFO_SIZE);
    // Read before Release, so that it belongs to the N-GET.
    const unsigned short status = client.GetLastOperationStatus();
    client.Release();
    // The pointers refer into info, which must outlive the table.
    const struct {
        const char *name;
        const char *value;
    } rows[] = {{"PrinterStatus", info.szPrinterStatus},
                {"PrinterStatusInfo", info.szPrinterStatusInfo},
                {"PrinterName", info.szPrinterName},
                {"Manufacturer", info.szManufacturer},
                {"ManufacturerModelName", info.szManufacturerModelName},
                {"DeviceSerialNumber", info.szDeviceSerialNumber},
                {"SoftwareVersions", info.szSoftwareVersions},
                {"DateOfLastCalibration", info.szDateOfLastCalibration},
                {"TimeOfLastCalibration", info.szTimeOfLastCalibration}};
    // Empty attributes are skipped. The width of 22 fits the longest names, which have 21
    // characters.
    for (const auto &row : rows)
        if (row.value[0]) std::printf("%-22s %s\n", row.name, row.value);
    // A non-zero status at this point accompanies a successful query, so it is shown and the exit
    // code stays 0.
    if (status) std::printf("status 0x%04X\n", status);
    return 0;
}

}  // namespace
