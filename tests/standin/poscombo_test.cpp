// The stand-in Combo library through its sixteen exported functions, against the simulated Combo
// printer on a pseudo-terminal (by COM number and by device path) and on a loopback socket.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "standin/poscombo/combo_frame.h"
#include "standin/poscombo/poscmbth.h"
#include "tests/standin/served_combo.h"

namespace {

using ::testing::ElementsAre;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// COM number the simulator's pseudo-terminal is served under; the serial open text and the failure
// cases below build "COM43" from it, and "COM44" is a port nothing serves.
constexpr int kCom = 43;
constexpr std::uint32_t kOwnLoopback = 0x7F00002B;  // 127.0.0.43
constexpr const char kOwnLoopbackText[] = "127.0.0.43";

// Library codes the checks below compare against: kTimedOut is what a wait that gave up returns,
// and kBadHandle is what any call returns when its handle isn't live.
constexpr int kTimedOut = 0x10003;
constexpr int kBadHandle = 0x10006;

// Opens a device over a serial link described by one text such as "COM43,9600,8,N,1,H"; on failure
// it returns nullptr and POS_GetError(nullptr) holds the cause.
void* OpenSerial(const std::string& text) {
    void* h = POS_CreateDeviceHandle(POS_LINK_SERIAL);
    POS_SetDebugLevel(h, -1);
    POS_SetDeviceParam(h, POS_PARAM_SERIAL, text.c_str());
    return POS_OpenDevice(h);
}

// Opens a device by the terminal's file path rather than by COM number.
void* OpenPath(const std::string& path) {
    void* h = POS_CreateDeviceHandle(POS_LINK_DEVICE);
    POS_SetDeviceParam(h, POS_PARAM_DEVICE_NAME, path.c_str());
    return POS_OpenDevice(h);
}

// The port goes to the library as decimal text, so an out-of-range value such as 65536 only shows
// up when the device is opened.
void* OpenTcp(const std::string& host, int port) {
    void* h = POS_CreateDeviceHandle(POS_LINK_TCP);
    POS_SetDeviceParam(h, POS_PARAM_TCP_ADDRESS, host.c_str());
    POS_SetDeviceParam(h, POS_PARAM_TCP_PORT, std::to_string(port).c_str());
    return POS_OpenDevice(h);
}

// One request as a host runs it: created, its values pushed, posted, waited for, its status read;
// the code of the first step that fails. The request is left for reading (in *out) or destroyed.
int Exchange(void* device, const std::string& name, const std::string& params, const Pairs& pushed = {},
             void** out = nullptr) {
    void* r = POS_CreateRequestEx(device, name.c_str(), params.c_str());
    // -1 can't be mistaken for any library code the tests expect, so it marks a request that was
    // never created.
    if (!r) return -1;
    int code = 0;
    // Once a push fails, the remaining pairs are skipped, and that push's code is what is
    // returned.
    for (const auto& [n, v] : pushed)
        if (!code) code = POS_PushRequestParam(r, n.c_str(), v.c_str());
    if (!code) code = POS_PostRequest(r, 0);
    if (!code) code = POS_WaitForRequestCompleted(r, 5000);
    if (!code) code = POS_GetRequestStatus(r);
    // The request is handed back even when a step failed, so the caller can still read its status;
    // the caller then owns it and must destroy it.
    if (out) *out = r;
    else POS_DestroyRequest(r);
    return code;
}

// Every value of a completed request, popped in order.
Pairs PopAll(void* request) {
    Pairs pairs;
    // A count of -1 means the request has no values, either because it never had any or because
    // all of them have been popped.
    if (POS_GetResponseValueCount(request) == -1) return pairs;
    char name[250];
    char value[250];
    while (POS_PopResponseValue(request, name, value, sizeof value) == 0) pairs.emplace_back(name, value);
    return pairs;
}

std::string Value(void* request, const char* name) {
    char buffer[250];
    return POS_GetResponseValue(request, name, buffer, sizeof buffer) == 0 ? buffer : "<none>";
}

// A receipt of one line paid in cash, with a footer line.
void PrintReceipt(void* device, const sim::ComboSimulator& printer) {
    EXPECT_EQ(Exchange(device, "trinit", "bm,0"), 0);
    // The line's value is price times quantity: 450 × 2 = 900, the same number the "to" total
    // gives and the one checked on the printed line below.
    EXPECT_EQ(Exchange(device, "trline", "na,Chleb\nvt,0\npr,450\nil,2\njm,szt"), 0);
    EXPECT_EQ(Exchange(device, "trpayment", "ty,0\nwa,1000"), 0);
    EXPECT_EQ(Exchange(device, "trend", "to,900\nfp,1000\nfe,N"), 0);
    EXPECT_EQ(Exchange(device, "trftrln", "id,00\nna,KOD 123"), 0);
    EXPECT_EQ(Exchange(device, "trftrend", ""), 0);
    // Only the last receipt is read, so each call checks the receipt it just printed even when the
    // same printer served earlier ones.
    const sim::ComboReceipt receipt = printer.LastReceipt();
    EXPECT_EQ(receipt.end, sim::ComboReceipt::End::Closed);
    ASSERT_EQ(receipt.lines.size(), 1u);
    EXPECT_EQ(receipt.lines[0].value, 900);
    ASSERT_EQ(receipt.footer.size(), 1u);
    EXPECT_EQ(receipt.footer[0].text, "KOD 123");
}

// Each test gets a fresh simulator, so frame lists, drawer counts and receipts start empty.
class ComboStandIn : public ::testing::Test {
protected:
    ServedCombo served;
};

// ---- opens ----

TEST_F(ComboStandIn, AReceiptGoesThroughEveryKindOfLine) {
    ASSERT_TRUE(served.StartPty(kCom));
    // Six comma-separated fields: port, speed, data bits, parity, stop bits, handshake; the
    // failure cases below show a code for each field.
    void* device = OpenSerial("COM" + std::to_string(kCom) + ",9600,8,N,1,H");
    ASSERT_NE(device, nullptr) << POS_GetError(nullptr);
    PrintReceipt(device, served.printer);
    EXPECT_EQ(POS_CloseDevice(device), 0);

    // The same pseudo-terminal reached by its path after the serial device was closed, which shows
    // the close released the port.
    device = OpenPath(served.Path());
    ASSERT_NE(device, nullptr) << POS_GetError(nullptr);
    PrintReceipt(device, served.printer);
    EXPECT_EQ(POS_CloseDevice(device), 0);
    served.Stop();

    // A second simulator, so the closed-receipt count of 1 covers only the receipt printed over
    // TCP.
    ServedCombo tcp;
    ASSERT_TRUE(tcp.StartTcp(kOwnLoopback));
    device = OpenTcp(kOwnLoopbackText, tcp.Port());
    ASSERT_NE(device, nullptr) << POS_GetError(nullptr);
    PrintReceipt(device, tcp.printer);
    EXPECT_EQ(POS_CloseDevice(device), 0);
    EXPECT_EQ(tcp.printer.ReceiptsClosed(), 1);
}

TEST_F(ComboStandIn, AHostNameIsResolved) {
    ASSERT_TRUE(served.StartTcp(0x7F000001));
    void* device = OpenTcp("localhost", served.Port());
    ASSERT_NE(device, nullptr) << POS_GetError(nullptr);
    EXPECT_EQ(Exchange(device, "opendrwr", ""), 0);
    EXPECT_EQ(served.printer.DrawerOpenings(), 1);
    POS_CloseDevice(device);
}

// One open that must fail: the link kind, the one parameter set, its text and the code expected
// from both error readers.
struct OpenFailure {
    const char* what;
    int kind;
    unsigned param;
    std::string text;  // "@" stands for the simulator's path
    int code;
};

TEST_F(ComboStandIn, OpensFailWithTheCodeOfTheirCause) {
    ASSERT_TRUE(served.StartPty(kCom));
    const std::string com = "COM" + std::to_string(kCom);
    char pattern[] = "/tmp/poscombo_fileXXXXXX";
    // mkstemp creates a regular file that exists but isn't a terminal, for the "not a terminal"
    // case.
    const int file = mkstemp(pattern);
    ASSERT_GE(file, 0);
    close(file);
    const std::string plainFile = pattern;
    const OpenFailure cases[] = {
        {"five fields", 1, POS_PARAM_SERIAL, com + ",9600,8,N,1", 5},
        {"no port number", 1, POS_PARAM_SERIAL, "COM,9600,8,N,1,H", 5},
        {"speed", 1, POS_PARAM_SERIAL, com + ",9601,8,N,1,H", 14},
        {"data bits", 1, POS_PARAM_SERIAL, com + ",9600,9,N,1,H", 15},
        {"parity", 1, POS_PARAM_SERIAL, com + ",9600,8,Z,1,H", 16},
        {"stop bits", 1, POS_PARAM_SERIAL, com + ",9600,8,N,3,H", 17},
        {"handshake", 1, POS_PARAM_SERIAL, com + ",9600,8,N,1,Q", 18},
        {"no such port", 1, POS_PARAM_SERIAL, "COM44,9600,8,N,1,H", 13},
        {"no such device", 2, POS_PARAM_DEVICE_NAME, "/nonexistent/tty", 13},
        {"not a terminal", 2, POS_PARAM_DEVICE_NAME, plainFile, 5},
        {"no address", 3, POS_PARAM_TCP_PORT, "6001", 5},
    };
    // COM44 is pointed at a path that doesn't exist, and only for the length of the loop, so "no
    // such port" gets code 13, the same code as a missing device path.
    setenv("FPRN_COM44", "/nonexistent/tty44", 1);
    for (const OpenFailure& c : cases) {
        void* h = POS_CreateDeviceHandle(c.kind);
        ASSERT_NE(h, nullptr) << c.what;
        ASSERT_EQ(POS_SetDeviceParam(h, c.param, c.text.c_str()), 0) << c.what;
        EXPECT_EQ(POS_OpenDevice(h), nullptr) << c.what;
        // The error is kept both as the last error (nullptr) and on the handle, and each case
        // checks that the two agree.
        EXPECT_EQ(POS_GetError(nullptr), c.code) << c.what;
        EXPECT_EQ(POS_GetError(h), c.code) << c.what;
    }
    unsetenv("FPRN_COM44");
    unlink(plainFile.c_str());
    // Link kinds beyond those used in the cases are refused when the handle is created.
    EXPECT_EQ(POS_CreateDeviceHandle(4), nullptr);
    // An address the library never handed out is refused rather than used.
    EXPECT_EQ(POS_OpenDevice(reinterpret_cast<void*>(0x1234)), nullptr);
    EXPECT_EQ(POS_GetError(nullptr), kBadHandle);
}

TEST_F(ComboStandIn, TcpOpensFailRefusedUnknownOrWithABadPort) {
    // A port of our own address on which nothing listens.
    ASSERT_TRUE(served.StartTcp(kOwnLoopback));
    // Taking the port while the server runs and then stopping it gives a port on our own address
    // that refuses connections.
    const int unused = served.Port();
    served.Stop();
    EXPECT_EQ(OpenTcp(kOwnLoopbackText, unused), nullptr);
    EXPECT_EQ(POS_GetError(nullptr), 60);
    // Names under .invalid never resolve, so this failure comes from resolution, with its own
    // code, 63, rather than a refused connection.
    EXPECT_EQ(OpenTcp("no-such-printer.invalid", 6001), nullptr);
    EXPECT_EQ(POS_GetError(nullptr), 63);
    void* h = POS_CreateDeviceHandle(POS_LINK_TCP);
    POS_SetDeviceParam(h, POS_PARAM_TCP_ADDRESS, kOwnLoopbackText);
    POS_SetDeviceParam(h, POS_PARAM_TCP_PORT, "65536");
    EXPECT_EQ(POS_OpenDevice(h), nullptr);
    // The out-of-range port is reported on the handle, since the open returned no device.
    EXPECT_EQ(POS_GetError(h), 0x10002);
    // A parameter of another link kind is refused when it is set.
    EXPECT_EQ(POS_SetDeviceParam(h, POS_PARAM_SERIAL, "COM1,9600,8,N,1,H"), 0x10002);
}

TEST_F(ComboStandIn, APortHeldElsewhereIsBusy) {
    ASSERT_TRUE(served.StartPty(kCom));
    int ready[2];
    int release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    // The child takes an exclusive flock on the terminal and holds it until the parent lets it go;
    // the open in the parent must see that lock and fail with 12.
    const pid_t holder = fork();
    if (holder == 0) {
        // The child drops its own copy of the release write end, so the parent's close is the last
        // one and the child's read sees end of file; otherwise the child would block forever.
        close(release[1]);
        const int fd = open(served.Path().c_str(), O_RDWR | O_NOCTTY);
        flock(fd, LOCK_EX);
        char c = 1;
        if (write(ready[1], &c, 1) != 1 || read(release[0], &c, 1) < 0) _exit(1);
        _exit(0);
    }
    char c = 0;
    // Waiting for the byte guarantees the lock is taken before the open is tried.
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    EXPECT_EQ(OpenPath(served.Path()), nullptr);
    EXPECT_EQ(POS_GetError(nullptr), 12);
    // Closing the write end ends the child's read with 0, which isn't below 0, so the child exits
    // with 0 and waitpid reaps it.
    close(release[1]);
    waitpid(holder, nullptr, 0);
    for (const int fd : {ready[0], ready[1], release[0]}) close(fd);
    // And within this process: a device holds its port.
    void* device = OpenPath(served.Path());
    ASSERT_NE(device, nullptr);
    // A second open of a port this process already holds fails with the same code as a lock held
    // elsewhere.
    EXPECT_EQ(OpenPath(served.Path()), nullptr);
    EXPECT_EQ(POS_GetError(nullptr), 12);
    POS_CloseDevice(device);
}

TEST_F(ComboStandIn, APrinterThatRefusesOrDropsTheOpeningGivesNoDevice) {
    ASSERT_TRUE(served.StartTcp(kOwnLoopback));
    served.printer.SetOpeningCode(36);  // busy: no paper
    // The printer's refusal code during opening is passed through as the error unchanged.
    EXPECT_EQ(OpenTcp(kOwnLoopbackText, served.Port()), nullptr);
    EXPECT_EQ(POS_GetError(nullptr), 36);
    served.printer.SetOpeningCode(0);
    // Dropping the line during the opening yields code 8; the next open succeeds, so the drop
    // applies to that one connection only.
    served.printer.Line().DropLine(0);
    EXPECT_EQ(OpenTcp(kOwnLoopbackText, served.Port()), nullptr);
    EXPECT_EQ(POS_GetError(nullptr), 8);
    void* device = OpenTcp(kOwnLoopbackText, served.Port());
    EXPECT_NE(device, nullptr);
    // A successful open resets the last error to 0.
    EXPECT_EQ(POS_GetError(nullptr), 0);
    POS_CloseDevice(device);
}

// ---- requests ----

TEST_F(ComboStandIn, RequestsAndAnswersAreEightBitClean) {
    ASSERT_TRUE(served.StartPty(kCom));
    void* device = OpenPath(served.Path());
    ASSERT_NE(device, nullptr);
    std::string every;  // every byte but NUL
    // NUL is left out because names, params and values pass through C strings.
    for (int b = 1; b < 256; ++b) every += static_cast<char>(b);
    const std::string params = "na,\xA3\xF3\xBF\x9C\xE6 \xB9\xEA\nzz," + every.substr(0, 200);
    // 31 bytes is the longest name accepted; 32 is refused in the length checks below.
    const std::string name(31, '\xE6');
    // The params hold newlines and commas inside values, and the pushed value is 510 bytes, within
    // the 511 allowed; all of it must reach the printer byte for byte.
    EXPECT_EQ(Exchange(device, name, params, {{"tx", every.substr(0, 255) + every.substr(0, 255)}, {"nc", "a\nb,c\r"}}),
              0x440001);  // the printer knows no such request, and says so
    const auto frames = served.printer.Frames();
    // The opening sends one frame, so the request is the second.
    ASSERT_EQ(frames.size(), 2u);  // the opening, the request
    EXPECT_EQ(frames[1].name, name);
    EXPECT_EQ(frames[1].params, params);
    ASSERT_EQ(frames[1].pushed.size(), 2u);
    EXPECT_EQ(frames[1].pushed[0].value, every.substr(0, 255) + every.substr(0, 255));
    EXPECT_EQ(frames[1].pushed[1].value, "a\nb,c\r");

    const std::string model = "\x8C\xA5\xCA\x80\xFF\x01";
    // 249 bytes plus the terminating NUL fill the 250-byte buffer Value reads into exactly.
    served.printer.SetIdentity(model, std::string(249, '\xB9'));
    void* request = nullptr;
    ASSERT_EQ(Exchange(device, "sid", "", {}, &request), 0);
    EXPECT_EQ(Value(request, "nm"), model);
    EXPECT_EQ(Value(request, "vr"), std::string(249, '\xB9'));
    POS_DestroyRequest(request);
    POS_CloseDevice(device);
}

TEST_F(ComboStandIn, ValuesAreReadByNameOrPoppedInOrder) {
    ASSERT_TRUE(served.StartPty(kCom));
    void* device = OpenPath(served.Path());
    ASSERT_NE(device, nullptr);
    void* request = nullptr;
    // vatget answers with seven values, va to vg, in the order the popping below checks.
    ASSERT_EQ(Exchange(device, "vatget", "", {}, &request), 0);
    EXPECT_EQ(Value(request, "vb"), "8.00");
    EXPECT_EQ(Value(request, "xx"), "<none>");
    char small[4];
    // "23.00" needs 6 bytes with its NUL, so a 4-byte buffer is refused with 0x10007 rather than
    // cut short.
    EXPECT_EQ(POS_GetResponseValue(request, "va", small, sizeof small), 0x10007);
    EXPECT_EQ(POS_GetResponseValueCount(request), 7);
    char name[250];
    // A pop refused for a short buffer leaves the pair in place, which is why va still comes first
    // in PopAll below.
    EXPECT_EQ(POS_PopResponseValue(request, name, small, sizeof small), 0x10007);  // the pair stays
    EXPECT_EQ(POS_PopResponseValue(request, name, nullptr, 250), 0x10002);
    EXPECT_THAT(PopAll(request), ElementsAre(std::pair<std::string, std::string>{"va", "23.00"},
                                             std::pair<std::string, std::string>{"vb", "8.00"},
                                             std::pair<std::string, std::string>{"vc", "5.00"},
                                             std::pair<std::string, std::string>{"vd", "0.00"},
                                             std::pair<std::string, std::string>{"ve", "100.00"},
                                             std::pair<std::string, std::string>{"vf", "101.00"},
                                             std::pair<std::string, std::string>{"vg", "101.00"}));
    // Once every pair is popped the count reads -1, the same as for a request that never had
    // values.
    EXPECT_EQ(POS_GetResponseValueCount(request), -1);
    EXPECT_NE(POS_PopResponseValue(request, name, name, sizeof name), 0);
    POS_DestroyRequest(request);
    // A request without values, and the printer's refusal as the status.
    EXPECT_EQ(Exchange(device, "opendrwr", "", {}, &request), 0);
    EXPECT_EQ(POS_GetResponseValueCount(request), -1);
    POS_DestroyRequest(request);
    // The printer's refusal is returned as the request's status after a completed wait, not as a
    // failure of posting or waiting.
    EXPECT_EQ(Exchange(device, "trline", "na,X\nvt,0\npr,100\nil,1"), 0x4307D5);
    POS_CloseDevice(device);
}

TEST_F(ComboStandIn, EveryLengthAndStepIsChecked) {
    ASSERT_TRUE(served.StartPty(kCom));
    void* device = OpenPath(served.Path());
    ASSERT_NE(device, nullptr);
    // Names must be 1 to 31 bytes and params at most 511; the request accepted at the limit is
    // left for the device close to free.
    EXPECT_EQ(POS_CreateRequest(device, std::string(32, 'a').c_str()), nullptr);
    EXPECT_EQ(POS_CreateRequest(device, ""), nullptr);
    EXPECT_EQ(POS_CreateRequest(device, nullptr), nullptr);
    EXPECT_EQ(POS_CreateRequestEx(device, "sid", std::string(512, 'a').c_str()), nullptr);
    EXPECT_NE(POS_CreateRequestEx(device, std::string(31, 'a').c_str(), std::string(511, 'a').c_str()), nullptr);

    void* r = POS_CreateRequest(device, "sid");
    ASSERT_NE(r, nullptr);
    // Waiting and reading the status before posting both give 0x10001.
    EXPECT_EQ(POS_WaitForRequestCompleted(r, 0), 0x10001);  // not posted
    EXPECT_EQ(POS_GetRequestStatus(r), 0x10001);
    // Pushed names must be 1 to 15 bytes and values at most 511, and a null value is refused like
    // an overlong one.
    EXPECT_EQ(POS_PushRequestParam(r, std::string(16, 'n').c_str(), "v"), 0x10002);
    EXPECT_EQ(POS_PushRequestParam(r, "", "v"), 0x10002);
    EXPECT_EQ(POS_PushRequestParam(r, "n", std::string(512, 'v').c_str()), 0x10002);
    EXPECT_EQ(POS_PushRequestParam(r, "n", nullptr), 0x10002);
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(POS_PushRequestParam(r, std::string(15, 'n').c_str(), std::string(511, 'v').c_str()), 0);
    // 64 pushed pairs is the most a request takes; the 65th is refused with 0x10008.
    EXPECT_EQ(POS_PushRequestParam(r, "n", "v"), 0x10008);
    // Only 0 is accepted as the post argument here.
    EXPECT_EQ(POS_PostRequest(r, 1), 0x10009);
    EXPECT_EQ(POS_PostRequest(r, 0), 0);
    // A request goes out once; posting again, or pushing after the post, is refused with 0x10000.
    EXPECT_EQ(POS_PostRequest(r, 0), 0x10000);
    EXPECT_EQ(POS_PushRequestParam(r, "n", "v"), 0x10000);
    // A negative timeout is refused as a bad parameter rather than treated as waiting forever.
    EXPECT_EQ(POS_WaitForRequestCompleted(r, -1), 0x10002);
    EXPECT_EQ(POS_WaitForRequestCompleted(r, 5000), 0);
    EXPECT_EQ(POS_GetRequestStatus(r), 0x440004);  // "sid" takes no pushed values
    // All 64 pairs reach the printer: 64 × (15 + 511) = 33,664 bytes of pushed text, which fits in
    // one frame.
    EXPECT_EQ(served.printer.Frames().back().pushed.size(), 64u);
    POS_CloseDevice(device);
}

// ---- waits, late answers, lost lines, handles ----

TEST_F(ComboStandIn, AShortWaitTimesOutAndItsLateAnswerIsDropped) {
    ASSERT_TRUE(served.StartPty(kCom));
    void* device = OpenPath(served.Path());
    ASSERT_NE(device, nullptr);
    // With the gate closed and a ten-second reply delay, the answer to "sid" can't arrive within a
    // zero wait.
    served.gate.Close();
    served.printer.Line().SetReplyDelay(std::chrono::seconds(10));
    void* slow = POS_CreateRequest(device, "sid");
    ASSERT_EQ(POS_PostRequest(slow, 0), 0);
    EXPECT_EQ(POS_WaitForRequestCompleted(slow, 0), kTimedOut);
    // A wait that timed out leaves that code as the request's status.
    EXPECT_EQ(POS_GetRequestStatus(slow), kTimedOut);
    served.printer.Line().SetReplyDelay(std::chrono::milliseconds(0));
    served.gate.Open();  // the answer to "sid" comes now, after its wait gave up
    void* next = nullptr;
    // The late "sid" answer arrives before this one; the reader must not give its values to the
    // newer request.
    EXPECT_EQ(Exchange(device, "rtcget", "", {}, &next), 0);
    EXPECT_NE(Value(next, "da"), "<none>");
    EXPECT_EQ(Value(next, "nm"), "<none>");  // not the late answer's values
    // The timeout is final: even after the answer has come and a long wait is offered, the request
    // stays timed out with no values.
    EXPECT_EQ(POS_WaitForRequestCompleted(slow, 5000), kTimedOut);
    EXPECT_EQ(POS_GetResponseValueCount(slow), -1);
    char buffer[250];
    EXPECT_EQ(POS_GetResponseValue(slow, "nm", buffer, sizeof buffer), kTimedOut);
    POS_CloseDevice(device);
}

TEST_F(ComboStandIn, BrokenAnswersFailTheirRequestOrAreSkipped) {
    ASSERT_TRUE(served.StartPty(kCom));
    void* device = OpenPath(served.Path());
    ASSERT_NE(device, nullptr);
    served.printer.SetBrokenAnswer(sim::ComboSimulator::BrokenAnswer::BadBody);
    // An answer that arrives but can't be read fails its request with status 3.
    EXPECT_EQ(Exchange(device, "sid", ""), 3);  // answered, but unreadable
    // An answer without a frame start, or with another request's number, is skipped: the request
    // after it is answered as usual, and the skipped one never completes.
    for (const auto kind :
         {sim::ComboSimulator::BrokenAnswer::BadStart, sim::ComboSimulator::BrokenAnswer::WrongNumber}) {
        served.printer.SetBrokenAnswer(kind);
        void* lost = POS_CreateRequest(device, "sid");
        ASSERT_EQ(POS_PostRequest(lost, 0), 0);
        EXPECT_EQ(Exchange(device, "opendrwr", ""), 0);
        // The skipped answer never completes its request, so a zero wait on it reports a timeout.
        EXPECT_EQ(POS_WaitForRequestCompleted(lost, 0), kTimedOut);
        POS_DestroyRequest(lost);
    }
    POS_CloseDevice(device);
}

TEST_F(ComboStandIn, ADroppedLineFailsWaitingAndLaterRequests) {
    // The same checks run over a pseudo-terminal and over TCP, each with its own simulator that is
    // torn down at the end of its pass.
    for (const bool tcp : {false, true}) {
        ServedCombo printer;
        ASSERT_TRUE(tcp ? printer.StartTcp(kOwnLoopback) : printer.StartPty(kCom));
        void* device = tcp ? OpenTcp(kOwnLoopbackText, printer.Port()) : OpenPath(printer.Path());
        ASSERT_NE(device, nullptr) << tcp;
        // With the line dropped, the waiting request fails with 8, later posts fail with 8 as
        // well, and closing the device still returns 0.
        printer.printer.Line().DropLine(0);
        EXPECT_EQ(Exchange(device, "sid", ""), 8) << tcp;
        void* r = POS_CreateRequest(device, "sid");
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(POS_PostRequest(r, 0), 8) << tcp;
        EXPECT_EQ(POS_CloseDevice(device), 0);
    }
}

TEST_F(ComboStandIn, ClosingADeviceFreesItsRequestsAndWakesTheirWaiters) {
    ASSERT_TRUE(served.StartPty(kCom));
    void* device = OpenPath(served.Path());
    ASSERT_NE(device, nullptr);
    void* answered = nullptr;
    // One request already answered and one still waiting, so the close is checked against both
    // states.
    ASSERT_EQ(Exchange(device, "sid", "", {}, &answered), 0);
    served.gate.Close();
    served.printer.Line().SetReplyDelay(std::chrono::seconds(10));
    void* waiting = POS_CreateRequest(device, "sid");
    ASSERT_EQ(POS_PostRequest(waiting, 0), 0);
    std::atomic<int> waited{-1};
    // The wait is far longer than the test, so the thread can only end because the close wakes it.
    std::thread waiter([&] { waited = POS_WaitForRequestCompleted(waiting, 300000); });
    // The waiter is woken by the close whether it is already waiting or not.
    EXPECT_EQ(POS_CloseDevice(device), 0);
    waiter.join();
    // 0x1000A if the waiter was already inside the wait when the device closed; kBadHandle if the
    // close came first and the handle was already gone.
    EXPECT_THAT(waited.load(), ::testing::AnyOf(0x1000A, kBadHandle));
    // The held answer is released only after the close, so it reaches a device that no longer
    // exists.
    served.gate.Open();

    char buffer[250];
    // After the close, both requests are dead handles: every call on them returns kBadHandle, and
    // the count gives -1.
    for (void* stale : {answered, waiting}) {
        EXPECT_EQ(POS_PushRequestParam(stale, "n", "v"), kBadHandle);
        EXPECT_EQ(POS_PostRequest(stale, 0), kBadHandle);
        EXPECT_EQ(POS_WaitForRequestCompleted(stale, 0), kBadHandle);
        EXPECT_EQ(POS_GetRequestStatus(stale), kBadHandle);
        EXPECT_EQ(POS_GetResponseValue(stale, "nm", buffer, sizeof buffer), kBadHandle);
        EXPECT_EQ(POS_GetResponseValueCount(stale), -1);
        EXPECT_EQ(POS_PopResponseValue(stale, buffer, buffer, sizeof buffer), kBadHandle);
        EXPECT_EQ(POS_DestroyRequest(stale), kBadHandle);
    }
    // The closed device's own handle is dead as well, so neither a new request nor a second close
    // is accepted.
    EXPECT_EQ(POS_CreateRequest(device, "sid"), nullptr);
    EXPECT_EQ(POS_CloseDevice(device), kBadHandle);
    EXPECT_EQ(POS_CloseDevice(nullptr), kBadHandle);
    EXPECT_EQ(POS_SetDebugLevel(reinterpret_cast<void*>(0x77), -1), kBadHandle);
}

TEST_F(ComboStandIn, ThreadsShareADevice) {
    ASSERT_TRUE(served.StartTcp(kOwnLoopback));
    void* device = OpenTcp(kOwnLoopbackText, served.Port());
    ASSERT_NE(device, nullptr);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    // Four threads make 100 exchanges on one device, alternating vatget and sid by (i + t) parity;
    // each checks a value only its own answer carries, so answers crossing between threads count
    // as failures.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                void* r = nullptr;
                const bool vat = (i + t) % 2 == 0;
                if (Exchange(device, vat ? "vatget" : "sid", "", {}, &r) != 0 ||
                    Value(r, vat ? "va" : "nm") != (vat ? "23.00" : "COMBO DF"))
                    ++failures;
                // r is destroyed even after a failed exchange, since Exchange hands the request
                // back whenever it was created.
                POS_DestroyRequest(r);
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    // One request posted by two threads at once goes out once.
    for (int round = 0; round < 20; ++round) {
        void* r = POS_CreateRequest(device, "opendrwr");
        std::atomic<int> posted{0};
        // Two threads post the same request at once; exactly one post may succeed, and the other
        // gets the already-posted code.
        std::thread other([&] { posted += POS_PostRequest(r, 0) == 0; });
        posted += POS_PostRequest(r, 0) == 0;
        other.join();
        EXPECT_EQ(posted.load(), 1);
        EXPECT_EQ(POS_WaitForRequestCompleted(r, 5000), 0);
        POS_DestroyRequest(r);
    }
    // Each of the 20 rounds opened the drawer once, which shows each request went out once.
    EXPECT_EQ(served.printer.DrawerOpenings(), 20);
    POS_CloseDevice(device);
}

// ---- the frame format ----

combo::Frame Request(std::uint32_t number, const std::string& name, const std::string& params,
                     std::vector<combo::Pair> pushed = {}) {
    // A request frame for the codec tests, built straight from fields without the library's length
    // checks.
    combo::Frame f;
    f.kind = combo::Kind::Request;
    f.number = number;
    f.name = name;
    f.params = params;
    f.pushed = std::move(pushed);
    return f;
}

TEST(ComboFrames, RoundTripEveryByteInPieces) {
    std::string every;
    for (int b = 0; b < 256; ++b) every += static_cast<char>(b);
    // The number has a different byte in each position, so a swapped byte order would show; the
    // empty pushed pair shows the frame format carries empty names that the library itself
    // refuses.
    const combo::Frame sent = Request(0xA1B2C3D4, every.substr(1, 31), every + every, {{"tx", every}, {"", ""}});
    combo::Frame answer;
    answer.kind = combo::Kind::Answer;
    answer.number = 9;
    answer.status = 0x4307AA;
    answer.values = {{"nm", every}};
    combo::Bytes bytes = combo::Encode(sent);
    const combo::Bytes second = combo::Encode(answer);
    bytes.insert(bytes.end(), second.begin(), second.end());
    combo::FrameReader reader;
    std::vector<combo::Frame> got;
    // Bytes are fed one at a time, so frames have to be assembled across many Add calls; Next
    // yields nothing until a frame is complete.
    for (const std::uint8_t b : bytes) {
        reader.Add(&b, 1);
        while (auto r = reader.Next()) {
            ASSERT_EQ(r->type, combo::FrameReader::Result::Type::Frame) << r->why;
            got.push_back(r->frame);
        }
    }
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].number, 0xA1B2C3D4u);
    EXPECT_EQ(got[0].name, sent.name);
    EXPECT_EQ(got[0].params, sent.params);
    EXPECT_EQ(got[0].pushed, sent.pushed);
    EXPECT_EQ(got[1].status, 0x4307AAu);
    EXPECT_EQ(got[1].values, answer.values);
    // Nothing is left over once both frames are read.
    EXPECT_EQ(reader.Pending(), 0u);
}

TEST(ComboFrames, WhatTheFormatCannotCarryIsNotEncoded) {
    // A name of 256 bytes, params of 65,536 bytes or 65 pushed pairs each yield an empty encoding;
    // 64 pairs encode.
    EXPECT_TRUE(combo::Encode(Request(1, std::string(256, 'a'), "")).empty());
    EXPECT_TRUE(combo::Encode(Request(1, "a", std::string(65536, 'a'))).empty());
    EXPECT_TRUE(combo::Encode(Request(1, "a", "", std::vector<combo::Pair>(65, {"n", "v"}))).empty());
    EXPECT_TRUE(combo::Encode(Request(1, "a", std::string(40000, 'a'))).empty());  // body over the limit
    EXPECT_FALSE(combo::Encode(Request(1, "a", "", std::vector<combo::Pair>(64, {"n", "v"}))).empty());
}

struct BrokenCase {
    const char* what;
    combo::Bytes bytes;
    const char* why;
    bool numbered;
};

TEST(ComboFrames, BrokenFramesAreReportedNeverFollowed) {
    // The cases below show the layout of this frame: two start bytes 'P' 'C', a two-byte length at
    // offsets 2 and 3, the kind at offset 4, and a text length at offset 9.
    const combo::Bytes good = combo::Encode(Request(5, "sid", ""));
    auto with = [&](std::size_t at, std::uint8_t value) {
        combo::Bytes b = good;
        b[at] = value;
        return b;
    };
    combo::Bytes trailing = good;
    trailing.push_back('x');
    // The appended byte is counted by raising the low length byte by one, so the frame's length
    // covers a byte that no field reads.
    trailing[3] = static_cast<std::uint8_t>(trailing[3] + 1);
    const BrokenCase cases[] = {
        {"noise", {'x', 'y'}, "bytes outside a frame", false},
        {"length beyond the limit", {'P', 'C', 0xFF, 0xFF, 'R'}, "length beyond the limit", false},
        {"length too small", {'P', 'C', 0, 4, 'R', 0, 0, 0, 1}, "length too small", false},
        {"unknown kind", with(4, 'Z'), "unknown kind", true},
        {"name past the end", with(9, 200), "a text runs past the end", true},
        {"a byte after the fields", trailing, "bytes after the last field", true},
    };
    for (const BrokenCase& c : cases) {
        combo::FrameReader reader;
        reader.Add(c.bytes);
        const auto r = reader.Next();
        ASSERT_TRUE(r) << c.what;
        EXPECT_EQ(r->type, combo::FrameReader::Result::Type::Broken) << c.what;
        EXPECT_EQ(r->why, c.why) << c.what;
        // Cases broken after the number was read report it (5); noise and bad lengths come before
        // the number and report none.
        EXPECT_EQ(r->number.has_value(), c.numbered) << c.what;
        if (c.numbered) {
            EXPECT_EQ(*r->number, 5u) << c.what;
        }
        // The good frame after it is found.
        reader.Add(good);
        bool found = false;
        while (auto next = reader.Next()) found = found || next->type == combo::FrameReader::Result::Type::Frame;
        EXPECT_TRUE(found) << c.what;
    }
}

}  // namespace
