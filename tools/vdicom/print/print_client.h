// What `vdicom print` and `vdicom printstatus` share: a print client that
// says each step on standard output, option parsing of the time-out, and
// result texts.
#pragma once

#include <string>

#include "vdicom/print.h"

namespace tool {

class PrintClient : public VDicomPrintSCU {
public:
    bool verbose = true;
    void OnPrinterReport(unsigned short eventTypeId, tagPRINTERREPORTINFO *info) override;
    void OnPrintJobReport(const char *printJob, unsigned short eventTypeId, tagPRINTJOBREPORTINFO *info) override;
};

// "302 (no answer within the time-out)" and the like, for messages.
std::string PrintResultText(int result, VDicomPrintSCU &client);
// A time-out in seconds, 1 to 3600: the tool never waits without limit.
bool ParseTimeout(const char *text, unsigned short *seconds);

}  // namespace tool
