// A small host program: prints one receipt through libnorrat the way an ERP does it (open the
// receipt with its lines, poll, end it with totals and footer, poll, read the result), showing the
// library's progress notices. Polish texts from the library are Windows-1250; they are shown as
// UTF-8.
//
//   demo [--type N] [--port N] [--tcp A.B.C.D:PORT]
#include <iconv.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "norrat.h"

namespace {

std::string Utf8(const char* cp1250) {
    std::string in(cp1250 ? cp1250 : "");
    iconv_t cd = iconv_open("UTF-8", "CP1250");
    if (cd == reinterpret_cast<iconv_t>(-1)) return in;
    std::string out(in.size() * 3 + 1, '\0');
    char* src = in.data();
    char* dst = out.data();
    size_t srcLeft = in.size(), dstLeft = out.size();
    iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    iconv_close(cd);
    out.resize(out.size() - dstLeft);
    return out;
}

void OnProgress(int code, const char* text, int percent, int error) {
    std::printf("  progress %2d  %-40s %3d%%  %d\n", code, Utf8(text).c_str(), percent, error);
}

bool WaitForJob() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!FPrnIsDone()) {
        if (std::chrono::steady_clock::now() > until) {
            FPrnBreakJob();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Returns true when the step ran and the printer accepted it.
bool Step(const char* what, int started) {
    std::printf("%s\n", what);
    if (started && !WaitForJob()) {
        std::printf("  the job did not end in time\n");
        return false;
    }
    const int error = FPrnError();
    std::printf("  %s: error %d \"%s\"\n", started ? "done" : "not started", error, Utf8(FPrnErrMsg()).c_str());
    return started && error == 0;
}

void Text(char* field, size_t size, const char* text) { std::snprintf(field, size, "%s", text); }

}  // namespace

int main(int argc, char** argv) {
    FPrnConfig config{};
    config.nDeviceType = 200;
    config.nPort = 1;
    config.nBaud = 9600;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--type")) config.nDeviceType = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--port")) config.nPort = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--tcp")) {
            unsigned a, b, c, d, port;
            if (std::sscanf(argv[i + 1], "%u.%u.%u.%u:%u", &a, &b, &c, &d, &port) != 5) return 2;
            config.nConnection = FPRN_CONNECTION_TCP;
            config.nPort = static_cast<int>(a << 24 | b << 16 | c << 8 | d);
            config.nTcpPort = static_cast<int>(port);
        }
    }
    config.pfnProgress = &OnProgress;
    std::printf("libnorrat demo: device type %d, port %d\n", config.nDeviceType, config.nPort);
    FPrnCreate(nullptr);

    FPrnItem lines[2]{};
    Text(lines[0].szName, sizeof lines[0].szName, "Chleb \xBFytni");  // Windows-1250, as hosts send it
    lines[0].dVatRate = 5.0;
    lines[0].dPrice = lines[0].dDiscPrice = 4.50;
    lines[0].dQuantity = 2;
    lines[0].dValue = lines[0].dDiscValue = 9.00;
    Text(lines[0].szUnit, sizeof lines[0].szUnit, "szt.");
    Text(lines[1].szName, sizeof lines[1].szName, "Mas\xB3o 200g");
    lines[1].dVatRate = 5.0;
    lines[1].dPrice = lines[1].dDiscPrice = 7.99;
    lines[1].dQuantity = 1;
    lines[1].dValue = lines[1].dDiscValue = 7.99;
    Text(lines[1].szUnit, sizeof lines[1].szUnit, "szt.");
    FPrnBillHeader header{};
    FPrnBillTotals totals{};
    totals.dAmount[0] = totals.dAmount[1] = totals.dAmount[2] = 16.99;
    FPrnBillFooter footer{};
    Text(footer.szLine[0], sizeof footer.szLine[0], "Kasa 1");

    if (!Step("Opening the receipt", FPrnOpenBill(&config, lines, 2, &header))) {
        std::printf("The receipt was not printed.\n");
        // A device type this build has no driver for is refused: the library did what it should.
        return FPrnError() == FPRN_GENERIC_ERROR ? 0 : 1;
    }
    if (!Step("Ending the receipt", FPrnEndBill(&config, &totals, &footer))) {
        Step("Cancelling the receipt", FPrnCancelBill(&config));
        return 1;
    }
    std::printf("The receipt was printed.\n");
    FPrnDelete();
    return 0;
}
