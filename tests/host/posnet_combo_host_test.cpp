// The Posnet Combo printers driven as an ERP drives them: libnorrat loaded with dlopen, only its
// exports called, each job polled with FPrnIsDone and read back with FPrnError and FPrnErrMsg.
//
// ComboReceipts, ComboInvoices, ComboServed: receipts, invoices and every other job on the simulated
// printer (devsim posnet-combo) through our stand-in of the library, libposcmbth, over a
// pseudo-terminal by COM number and by device name, and over TCP.
//
// ComboCalls: a recording library with the sixteen Combo functions (tests/support/combo_fake.h) is
// loaded globally before libnorrat and takes the place of libposcmbth; the tests read the exact
// calls the receipts make. The library is the test build of libnorrat, whose pauses run a hundred
// times faster (tests/host/fast_pauses.cpp).
#include <dlfcn.h>
#include <sys/mman.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <iconv.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <tuple>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "norrat.h"
#include "tests/standin/served_combo.h"
#include "tests/support/fprn_builders.h"
#include "tests/support/progress_recorder.h"
#include "tests/support/norrat_exports.h"

namespace {

using fprn_test::Footer;
using fprn_test::Packaging;
using fprn_test::Sale;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Every fixture loads this one path through Load, so each test here runs against the same build of
// the library.
constexpr const char kLibrary[] = NORRAT_FAST_SO;

// Windows-1250 of a UTF-8 text, converted here on its own.
std::string W(const std::string& utf8) {
    // Each call opens and closes its own descriptor, from UTF-8 to CP1250, so W keeps no state
    // between calls.
    iconv_t cd = iconv_open("CP1250", "UTF-8");
    std::string in = utf8;
    // CP1250 writes one byte per character and UTF-8 takes at least one, so in.size() bytes hold
    // the converted text; the extra byte keeps the buffer non-empty when the input is empty.
    std::string out(in.size() + 1, '\0');
    char* src = in.data();
    char* dst = out.data();
    size_t srcLeft = in.size(), dstLeft = out.size();
    iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    iconv_close(cd);
    // dstLeft is what iconv left unused, so the string is cut to the bytes written: "Kraków" is 7
    // bytes in UTF-8 and comes out as 6.
    out.resize(out.size() - dstLeft);
    return out;
}

// Binds an export of a loaded library (no library: nothing bound yet).
template <class F>
void Bind(void* handle, F*& f, const char* name) {
    // Cleared first so that with no handle, as for Recorder{nullptr}, the pointer is null rather
    // than left unset.
    f = nullptr;
    if (!handle) return;
    f = reinterpret_cast<F*>(dlsym(handle, name));
    // A missing symbol is a non-fatal failure: the test goes on with a null pointer in that slot.
    if (!f) ADD_FAILURE() << "missing export " << name;
}

// The control functions of the recording library.
struct Recorder {
    // Binds the six control functions by name on the given handle; Recorder{nullptr} binds none
    // and leaves every pointer null until SetUp assigns a Recorder built on the loaded recording
    // library.
    explicit Recorder(void* h) {
        Bind(h, Reset, "ComboFake_Reset");
        Bind(h, Fail, "ComboFake_Fail");
        Bind(h, Value, "ComboFake_Value");
        Bind(h, ClearValues, "ComboFake_ClearValues");
        Bind(h, CallCount, "ComboFake_CallCount");
        Bind(h, Call, "ComboFake_Call");
    }
    void (*Reset)();
    // Takes a function name, a filter on the request and a code, then two ints; the filter in this
    // file is null, a request name, or a request name and a piece of its text joined by '|'.
    void (*Fail)(const char*, const char*, int, int, int);
    // Scripts one response value by request name and value name, as StatusRecord does for scomm,
    // scnt, rtcget and sid.
    void (*Value)(const char*, const char*, const char*);
    void (*ClearValues)(const char*);
    // CallCount and Call read the log one entry at a time; each entry is a string such as
    // "PostRequest(r1,0)", which the helpers of ComboCalls split.
    int (*CallCount)();
    const char* (*Call)(int);
};

// Records in a page of their own, then made read-only: a library that wrote into them would crash.
class ReadOnlyLines {
public:
    // m_size is the bytes of the records; mmap rounds the mapping up to whole pages, so the copy
    // sits on pages of its own that no other data shares.
    ReadOnlyLines(const FPrnItem* records, std::size_t count) : m_size(sizeof(FPrnItem) * count) {
        // An anonymous private mapping, written once by memcpy while it is still writable.
        m_page = ::mmap(nullptr, m_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m_page == MAP_FAILED) throw std::runtime_error("mmap");
        // After the copy the mapping is made read-only, so any store the library makes into a
        // record raises a fault and stops the test run.
        std::memcpy(m_page, records, m_size);
        ::mprotect(m_page, m_size, PROT_READ);
    }
    // Unmaps with the same length; the copy operations are deleted so no second object can unmap
    // the same page.
    ~ReadOnlyLines() { ::munmap(m_page, m_size); }
    ReadOnlyLines(const ReadOnlyLines&) = delete;
    ReadOnlyLines& operator=(const ReadOnlyLines&) = delete;
    // The pointer handed to the export in place of the caller's array; it is valid only while this
    // object lives.
    const FPrnItem* Get() const { return static_cast<const FPrnItem*>(m_page); }

private:
    // Length of the mapping in bytes, needed again by munmap.
    std::size_t m_size;
    void* m_page;
};

// The library with its pauses on the fast clock, and a host's way of running one job.
class ComboHostBase : public ::testing::Test {
protected:
    // Closes the library only if it is still open; tests that close it themselves set handle to
    // null first.
    ~ComboHostBase() override {
        if (handle) dlclose(handle);
    }

    void Load() {
        // RTLD_LOCAL keeps libnorrat's own symbols out of the global scope, while its references
        // to the Combo functions still resolve against libraries loaded RTLD_GLOBAL earlier, which
        // is how ComboCalls puts the recorder in their place.
        handle = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
        // api is rebuilt on the loaded handle; every export call in the tests goes through it.
        api = Norrat(handle);
        // FPrnCreate must answer 1 before any job; the progress log is then cleared so a test sees
        // only the notices of its own jobs.
        ASSERT_EQ(api.FPrnCreate(nullptr), 1);
        progress.Clear();
    }

    // Waits for the job the export started and returns FPrnError; -1000 when it did not start.
    int Finish(int started) {
        // An export that returns anything but 1 started no job, so there is nothing to poll; tests
        // that need the reason read FPrnError themselves afterwards, as DeviceHandles does.
        if (started != 1) return -1000;
        // The deadline is sixty seconds on the monotonic clock, so changes to wall-clock time do
        // not move it.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // Polls every millisecond; past the deadline it records a failure and calls FPrnBreakJob
        // on every pass until FPrnIsDone turns true, so the loop ends only once the job does.
        while (!api.FPrnIsDone()) {
            if (std::chrono::steady_clock::now() > until) {
                ADD_FAILURE() << "the job did not end";
                api.FPrnBreakJob();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // The job's result: 0 on success, otherwise the code it ended with, whose text ErrMsg
        // returns.
        return api.FPrnError();
    }

    // The tests compare this text with W(...) strings, so the message is expected in CP1250.
    std::string ErrMsg() { return api.FPrnErrMsg(); }

    // Port 3 by default, which LinkChoice and WholeReceiptCallByCall see as COM3; every
    // configuration sends its notices to ProgressRecorder::Callback, the log that progress reads.
    static FPrnConfig Config(int type, int port = 3) {
        return fprn_test::Config(type, port, {}, &ProgressRecorder::Callback);
    }

    void* handle = nullptr;
    Norrat api{nullptr};
    ProgressRecorder progress;
};

// ---- the exact calls, with the recording library in libposcmbth's place ----

class ComboCalls : public ComboHostBase {
protected:
    // Order matters: the recording library must be loaded RTLD_GLOBAL before Load opens libnorrat,
    // so that libnorrat's Combo calls land in it; the log is reset before Load so the test starts
    // with no entries.
    void SetUp() override {
        fake = dlopen(COMBO_FAKE_SO, RTLD_NOW | RTLD_GLOBAL);
        ASSERT_NE(fake, nullptr) << dlerror();
        recorder = Recorder(fake);
        recorder.Reset();
        Load();
    }
    // libnorrat is closed before the library whose functions it calls, and handle is cleared so
    // the base destructor does not close it a second time.
    void TearDown() override {
        if (handle) dlclose(handle);
        handle = nullptr;
        if (fake) dlclose(fake);
    }

    // A fresh copy of the whole log on each call, so expectations made after further jobs see the
    // new entries too.
    std::vector<std::string> Calls() const {
        std::vector<std::string> calls;
        for (int i = 0; i < recorder.CallCount(); ++i) calls.emplace_back(recorder.Call(i));
        return calls;
    }
    // The requests created, as "name:parameter text".
    std::vector<std::string> Requests() const {
        std::vector<std::string> out;
        for (const std::string& call : Calls()) {
            // Example: "CreateRequestEx(d1,trinit,bm,0)" splits at its first two commas into
            // "trinit" and "bm,0", the size minus two dropping the closing parenthesis, giving
            // "trinit:bm,0"; later commas stay inside the parameter text.
            if (call.rfind("CreateRequestEx(", 0) == 0) {
                const auto first = call.find(',');
                const auto second = call.find(',', first + 1);
                out.push_back(call.substr(first + 1, second - first - 1) + ":" +
                              call.substr(second + 1, call.size() - second - 2));
            } else if (call.rfind("CreateRequest(", 0) == 0) {
                const auto first = call.find(',');
                out.push_back(call.substr(first + 1, call.size() - first - 2) + ":");
            }
        }
        return out;
    }
    // The pushed values, as "name=value".
    std::vector<std::string> Pushed() const {
        std::vector<std::string> out;
        for (const std::string& call : Calls()) {
            // The same split as in Requests: "PushRequestParam(r1,tx,Zapraszamy)" gives
            // "tx=Zapraszamy".
            if (call.rfind("PushRequestParam(", 0) != 0) continue;
            const auto first = call.find(',');
            const auto second = call.find(',', first + 1);
            out.push_back(call.substr(first + 1, second - first - 1) + "=" +
                          call.substr(second + 1, call.size() - second - 2));
        }
        return out;
    }
    // The calls that open, close or destroy: what happens to the device and the requests.
    std::vector<std::string> DeviceCalls() const {
        std::vector<std::string> out;
        // Keeps handle creation, opens, closes and request destruction in log order, so a test can
        // tell whether a job opened, reused or closed the device.
        for (const std::string& call : Calls())
            if (call.rfind("OpenDevice", 0) == 0 || call.rfind("CloseDevice", 0) == 0 ||
                call.rfind("CreateDeviceHandle", 0) == 0 || call.rfind("DestroyRequest", 0) == 0)
                out.push_back(call);
        return out;
    }
    std::vector<int> Waits() const {
        std::vector<int> out;
        // std::stoi reads the digits after the first comma and stops at the parenthesis:
        // "WaitForRequestCompleted(r1,5000)" gives 5000.
        for (const std::string& call : Calls())
            if (call.rfind("WaitForRequestCompleted(", 0) == 0)
                out.push_back(std::stoi(call.substr(call.find(',') + 1)));
        return out;
    }

    // Opens a receipt of one sale line on the type; the log then starts empty.
    void OpenReceipt(const FPrnConfig& config, const FPrnBillHeader& header = {}) {
        // One sale of 10.00 at 23%; the receipt stays open on the device for the item or end under
        // test.
        FPrnItem line = Sale("Chleb", 23.0, 10.00);
        ASSERT_EQ(Finish(api.FPrnOpenBill(&config, &line, 1, &header)), 0) << ErrMsg();
        // Clearing after the open leaves only the next job's calls and notices; the device opened
        // here is still d1 for the calls that follow.
        recorder.Reset();
        progress.Clear();
    }

    void* fake = nullptr;
    Recorder recorder{nullptr};
};

// One receipt on a type-242 printer, every call: the device opened on the serial port at 9600, the
// rates read, the receipt started, the line sent; the device kept for the end, which pays, ends
// and closes it.
TEST_F(ComboCalls, WholeReceiptCallByCall) {
    // Port 3 gives COM3 in SetDeviceParam; type 242 uses 9600 whatever the configuration holds, as
    // LinkChoice shows.
    const FPrnConfig config = Config(242, 3);
    // Two at 4.50 with the unit szt, sent as pr,450, il,2 and jm,szt: prices go in hundredths.
    FPrnItem line = Sale("Chleb", 23.0, 4.50, 2, "szt");
    // The expected list below starts with CreateDeviceHandle, so the start refused for a missing
    // header left nothing in the log.
    ASSERT_EQ(Finish(api.FPrnOpenBill(&config, &line, 1, nullptr)), -1000);  // no header: not started
    FPrnBillHeader header{};
    ASSERT_EQ(Finish(api.FPrnOpenBill(&config, &line, 1, &header)), 0) << ErrMsg();
    // Every request is created, posted, waited for 5000 ms and its status read before the next is
    // created; vatget pops its values one at a time, eight here, as many as the eight rates
    // CancelDrawerAndVat reads back.
    EXPECT_THAT(
        Calls(),
        ElementsAre("CreateDeviceHandle(1)", "SetDebugLevel(h1,-1)", "SetDeviceParam(h1,0x20001,COM3,9600,8,N,1,H)",
                    "OpenDevice(h1)", "CreateRequest(d1,vatget)", "PostRequest(r1,0)",
                    "WaitForRequestCompleted(r1,5000)", "GetRequestStatus(r1)", "GetResponseValueCount(r1)",
                    "PopResponseValue(r1,250)", "PopResponseValue(r1,250)", "PopResponseValue(r1,250)",
                    "PopResponseValue(r1,250)", "PopResponseValue(r1,250)", "PopResponseValue(r1,250)",
                    "PopResponseValue(r1,250)", "PopResponseValue(r1,250)", "CreateRequestEx(d1,trinit,bm,0)",
                    "PostRequest(r2,0)", "WaitForRequestCompleted(r2,5000)", "GetRequestStatus(r2)",
                    "CreateRequestEx(d1,trline,na,Chleb\nvt,0\npr,450\nil,2\njm,szt)", "PostRequest(r3,0)",
                    "WaitForRequestCompleted(r3,5000)", "GetRequestStatus(r3)"));
    recorder.Reset();  // the log starts again, and so do the handles' numbers
    // dAmount[1] is the receipt's total, 2 × 4.50 = 9.00, sent as to,900; dAmount[2] the cash
    // paid, 10.00, sent as wa,1000 and fp,1000.
    FPrnBillTotals totals{};
    totals.dAmount[1] = 9.00;
    totals.dAmount[2] = 10.00;
    FPrnBillFooter footer{};
    ASSERT_EQ(Finish(api.FPrnEndBill(&config, &totals, &footer)), 0) << ErrMsg();
    // The end reuses d1 without creating or opening a device, and closes it last.
    EXPECT_THAT(Calls(), ElementsAre("CreateRequestEx(d1,trpayment,ty,0\nwa,1000)", "PostRequest(r1,0)",
                                     "WaitForRequestCompleted(r1,5000)", "GetRequestStatus(r1)",
                                     "CreateRequestEx(d1,trend,to,900\nfp,1000)", "PostRequest(r2,0)",
                                     "WaitForRequestCompleted(r2,5000)", "GetRequestStatus(r2)", "CloseDevice(d1)"));
}

// The link each type chooses: only 263, 264, 279-282 and 284 follow nConnection.
TEST_F(ComboCalls, LinkChoice) {
    // One printer type with the configuration fields that can choose its link, and the
    // SetDeviceParam calls expected from them.
    struct Case {
        int type;
        int connection;
        int port;
        int baud;
        const char* host;
        const char* deviceId;
        std::vector<std::string> params;
    };
    // Types 242, 244, 245 and 261 go to COMn at 9600 whatever connection and baud are given; 264
    // and 284 keep their baud; 263 with connection 12 passes szDeviceId; 279 takes the address
    // packed in nPort and 282 the host name, each followed by nTcpPort.
    const Case cases[] = {
        {242, 11, 7, 19200, "ignored", "", {"SetDeviceParam(h1,0x20001,COM7,9600,8,N,1,H)"}},
        {244, 11, 4, 19200, "ignored", "", {"SetDeviceParam(h1,0x20001,COM4,9600,8,N,1,H)"}},
        {245, 12, 4, 19200, "", "/dev/x", {"SetDeviceParam(h1,0x20001,COM4,9600,8,N,1,H)"}},
        {261, 0, 2, 57600, "", "", {"SetDeviceParam(h1,0x20001,COM2,9600,8,N,1,H)"}},
        {263, 12, 0, 0, "", "/dev/ttyACM0", {"SetDeviceParam(h1,0x20007,/dev/ttyACM0)"}},
        {264, 0, 5, 19200, "", "", {"SetDeviceParam(h1,0x20001,COM5,19200,8,N,1,H)"}},
        {279,
         11,
         static_cast<int>(0xC0A80A05),
         0,
         "ignored",
         "",
         {"SetDeviceParam(h1,0x20005,192.168.10.5)", "SetDeviceParam(h1,0x20006,6666)"}},
        {282,
         11,
         0,
         0,
         "drukarka.local",
         "",
         {"SetDeviceParam(h1,0x20005,drukarka.local)", "SetDeviceParam(h1,0x20006,6666)"}},
        {284, 1, 1, 115200, "", "", {"SetDeviceParam(h1,0x20001,COM1,115200,8,N,1,H)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // Resetting the log per case also restarts the handle numbers, so every case expects h1
        // and d1.
        recorder.Reset();
        FPrnConfig config = Config(c.type, c.port);
        config.nConnection = c.connection;
        config.nBaud = c.baud;
        // 6666 shows up only in the two TCP cases, as the 0x20006 parameter.
        config.nTcpPort = 6666;
        fprn_test::SetText(config.szHost, c.host);
        fprn_test::SetText(config.szDeviceId, c.deviceId);
        // Opening the drawer is the smallest job: one opendrwr request and the device closed.
        ASSERT_EQ(Finish(api.FPrnOpenDrawer(&config)), 0) << ErrMsg();
        std::vector<std::string> params;
        for (const std::string& call : Calls())
            if (call.rfind("SetDeviceParam", 0) == 0) params.push_back(call);
        EXPECT_EQ(params, c.params);
        EXPECT_THAT(Requests(), ElementsAre("opendrwr:"));
        EXPECT_EQ(Calls().back(), "CloseDevice(d1)");
    }
}

// Packaging ahead of the first sale line waits for it and goes as one sum; a bill of packaging
// only sends the sum after its last line.
TEST_F(ComboCalls, DeferredPackaging) {
    // Type 242 with its default port; the sales at 23% and 8% map to vt,0 and vt,1, the positions
    // of those rates in the table vatget reads.
    const FPrnConfig config = Config(242);
    FPrnBillHeader header{};
    // The two leading packaging lines, 0.50 + 1.00, are held for Piwo and sent after it as one
    // trpack of 150; the later 0.50 follows a sale already sent and goes on its own as pr,50,
    // before Sok.
    FPrnItem lines[] = {Packaging("Butelka", 0.50), Packaging("Skrzynka", 1.00), Sale("Piwo", 23.0, 3.00),
                        Packaging("Butelka", 0.50), Sale("Sok", 8.0, 2.00)};
    ASSERT_EQ(Finish(api.FPrnOpenBill(&config, lines, 5, &header)), 0) << ErrMsg();
    EXPECT_THAT(Requests(), ElementsAre("vatget:", "trinit:bm,0", "trline:na,Piwo\nvt,0\npr,300\nil,1\njm,",
                                        "trpack:pr,150", "trpack:pr,50", "trline:na,Sok\nvt,1\npr,200\nil,1\njm,"));
    // Cancelled so that the next open finds the device free.
    ASSERT_EQ(Finish(api.FPrnCancelBill(&config)), 0);

    recorder.Reset();
    // Only the first two lines, both packaging: no sale ever comes, so their sum of 150 goes after
    // the last of them.
    ASSERT_EQ(Finish(api.FPrnOpenBill(&config, lines, 2, &header)), 0) << ErrMsg();
    EXPECT_THAT(Requests(), ElementsAre("vatget:", "trinit:bm,0", "trpack:pr,150"));
}

// A discount whose percentage and values disagree is rewritten in the caller's line as an amount;
// one that agrees stays a percentage; a line that needs no change may sit in read-only memory.
TEST_F(ComboCalls, DiscountRewriteInTheCallersLine) {
    const FPrnConfig config = Config(242);
    FPrnBillHeader header{};
    // 3 × 3.33 = 9.99 for each line; 10% of 9.99 is 0.999, which rounds to 1.00.
    FPrnItem lines[2] = {Sale("A", 23.0, 3.33, 3), Sale("B", 23.0, 3.33, 3)};
    for (FPrnItem& line : lines) {
        line.nKind = FPRN_LINE_DISCOUNT_PERCENT;
        line.dDiscount = 10;
        line.dValue = 9.99;
    }
    // 8.98 leaves a discount of 1.01, not 1.00, so A's percentage and values disagree and it is
    // sent as rw,101; B's 8.99 leaves 1.00, which agrees, so B stays rp,1000, the percentage in
    // hundredths.
    lines[0].dDiscValue = 8.98;
    lines[1].dDiscValue = 8.99;
    ASSERT_EQ(Finish(api.FPrnOpenBill(&config, lines, 2, &header)), 0) << ErrMsg();
    EXPECT_THAT(Requests(), ElementsAre("vatget:", "trinit:bm,0", "trline:na,A\nvt,0\npr,333\nil,3\njm,\nrd,T\nrw,101",
                                        "trline:na,B\nvt,0\npr,333\nil,3\njm,\nrd,T\nrp,1000"));
    // The rewrite lands in the caller's own array: the kind becomes an amount and dDiscount holds
    // the 1.01 that was sent.
    EXPECT_EQ(lines[0].nKind, FPRN_LINE_DISCOUNT_AMOUNT);
    // The records are packed to 4 bytes: their doubles are read into values, never bound by reference.
    const double rewritten = lines[0].dDiscount, kept = lines[1].dDiscount;
    EXPECT_NEAR(rewritten, 1.01, 1e-9);
    EXPECT_EQ(lines[1].nKind, FPRN_LINE_DISCOUNT_PERCENT);
    EXPECT_EQ(kept, 10);
    ASSERT_EQ(Finish(api.FPrnCancelBill(&config)), 0);

    const FPrnItem plain[] = {Sale("Chleb", 23.0, 4.50), Sale("Bułka", 8.0, 0.60, 3)};
    // Neither plain line has a discount, so nothing needs writing back; the read-only page makes
    // the open crash if the library writes to the lines all the same.
    ReadOnlyLines readOnly(plain, 2);
    ASSERT_EQ(Finish(api.FPrnOpenBill(&config, readOnly.Get(), 2, &header)), 0) << ErrMsg();
    ASSERT_EQ(Finish(api.FPrnCancelBill(&config)), 0);
}

// A line the printer refuses in PrintItem: the job ends as done with the printer's code and text,
// after notice 6; the device stays open and the next line goes through it.
TEST_F(ComboCalls, RefusedPrintItem) {
    // Type 263; the receipt is opened first, so the items below run on a device that is already
    // open.
    const FPrnConfig config = Config(263);
    OpenReceipt(config);
    // The refusal is scripted on the status of the next trline; the code and its text become the
    // job's result.
    recorder.Fail("GetRequestStatus", "trline", 0x4307D6, 0, 1);
    // A zero price goes out as pr,0: the library sends it and the printer's refusal stops it.
    FPrnItem line = Sale("Zero", 23.0, 0.00);
    EXPECT_EQ(Finish(api.FPrnPrintItem(&config, &line)), 0x4307D6);
    EXPECT_EQ(ErrMsg(), W("Błąd pola cena (cena <= 0)"));
    EXPECT_THAT(progress.Codes(), Contains(FPRN_PROGRESS_DEVICE_ERROR));
    // Both notices come: the device error, and the job still reported as finished.
    EXPECT_THAT(progress.Codes(), Contains(FPRN_PROGRESS_JOB_OK));
    FPrnItem next = Sale("Chleb", 8.0, 2.00);
    // A voided line adds st,T; its 8% maps to vt,1.
    next.nKind = FPRN_LINE_VOID;
    EXPECT_EQ(Finish(api.FPrnPrintItem(&config, &next)), 0) << ErrMsg();
    EXPECT_THAT(Requests(),
                ElementsAre("trline:na,Zero\nvt,0\npr,0\nil,1\njm,", "trline:na,Chleb\nvt,1\npr,200\nst,T\nil,1\njm,"));
    // Neither item created, opened or closed a device: both used the one OpenReceipt left open.
    EXPECT_THAT(DeviceCalls(), IsEmpty());
}

// Packaging kinds of PrintItem, and one it does not know (no request, 999999).
TEST_F(ComboCalls, PackagingItems) {
    const FPrnConfig config = Config(279);
    OpenReceipt(config);
    // Kinds 10 to 13, each two at 0.50: kind 10 sends only pr,50; kinds 11, 12 and 13 send ne and
    // st as T,F, F,T and T,T, with il,2.0 and wa,0.
    const int kinds[] = {10, 11, 12, 13};
    for (int kind : kinds) {
        FPrnItem item = Packaging("Butelka", 0.50, kind, 2);
        item.dDiscPrice = 0.50;
        ASSERT_EQ(Finish(api.FPrnPrintItem(&config, &item)), 0) << kind << ErrMsg();
    }
    FPrnItem unknown = Packaging("Butelka", 0.50, 9);
    // Kind 9 is not one PrintItem knows: no trpack is sent and the job ends with
    // FPRN_GENERIC_ERROR.
    EXPECT_EQ(Finish(api.FPrnPrintItem(&config, &unknown)), FPRN_GENERIC_ERROR);
    EXPECT_THAT(Requests(),
                ElementsAre("trpack:pr,50", "trpack:ne,T\nst,F\npr,50\nil,2.0\nwa,0",
                            "trpack:ne,F\nst,T\npr,50\nil,2.0\nwa,0", "trpack:ne,T\nst,T\npr,50\nil,2.0\nwa,0"));
    // The four accepted items leave the device open, so the one CloseDevice in the log comes from
    // the unknown kind's failed job.
    EXPECT_THAT(DeviceCalls(), ElementsAre("CloseDevice(d1)"));
}

// The card paths of a type-284 printer: the card waits 300 s; refused with 0x4307AA, "prncancel"
// replaces "trend" and the end fails with that code, no footer; card then cash waits 5000 ms.
TEST_F(ComboCalls, CardPathsOfType284) {
    // Per case: the payments block, whether the card payment is refused, the job's expected code,
    // the requests of the end and its waits in milliseconds.
    const struct {
        const char* what;
        const char* payments;
        bool refused;
        int error;
        std::vector<std::string> requests;
        std::vector<int> waits;
    } cases[] = {
        {"card refused",
         "<PAYMENT desc= \"Karta\" amount= \"10.00\" currency_code= \"PLN\" currency_rate= \"1\" "
         "currency_amount= \"10.00\"></PAYMENT>",
         true,
         0x4307AA,
         {"trpayment:ty,2\nwa,1000", "prncancel:"},
         {300000, 5000}},
        {"card accepted",
         "<PAYMENT desc= \"Karta\" amount= \"10.00\" currency_code= \"PLN\" currency_rate= \"1\" "
         "currency_amount= \"10.00\"></PAYMENT>",
         false,
         0,
         {"trpayment:ty,2\nwa,1000", "trend:to,1000\nfp,1000\nfe,N", "trftrln:id,00\nna,KOD-1", "trftrend:"},
         {300000, 300000, 5000, 5000}},
        {"card refused, then cash",
         "<PAYMENT desc= \"Karta\" amount= \"6.00\" currency_code= \"PLN\" currency_rate= \"1\" "
         "currency_amount= \"6.00\"></PAYMENT><PAYMENT desc= \"Gotówka\" amount= \"4.00\" currency_code= \"PLN\" "
         "currency_rate= \"1\" currency_amount= \"4.00\"></PAYMENT>",
         true,
         0,
         {"trpayment:ty,2\nwa,600", "trpayment:ty,0\nwa,400", "trend:to,1000\nfp,1000\nfe,N", "trftrln:id,00\nna,KOD-1",
          "trftrend:"},
         {300000, 5000, 5000, 5000, 5000}},
    };
    // Type 284 is the only type here whose card payment waits longer than other requests.
    const FPrnConfig config = Config(284);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case opens its own receipt, so the log holds only the calls of the end.
        OpenReceipt(config);
        // The filter matches only the trpayment whose text holds ty,2, the card; the cash payment
        // of the third case passes.
        if (c.refused) recorder.Fail("GetRequestStatus", "trpayment|ty,2", 0x4307AA, 0, 1);
        FPrnBillTotals totals{};
        // Total and paid are both 10.00; the payments block decides the split, all card in the
        // first two cases, 6.00 card and 4.00 cash in the third, sent as wa,600 and wa,400.
        totals.dAmount[1] = 10.00;
        totals.dAmount[2] = 10.00;
        fprn_test::SetText(totals.szCode, "KOD-1");
        // The payments block is converted with W, in the same encoding as the other texts the host
        // passes.
        fprn_test::SetText(totals.szText, W(std::string("<FPRN_PAYMENTS>") + c.payments + "</FPRN_PAYMENTS>"));
        FPrnBillFooter footer{};
        // A refused card alone ends the job with the card's code and prncancel in place of trend;
        // a refused card followed by cash still sends the cash payment and trend, and the job
        // reports 0.
        EXPECT_EQ(Finish(api.FPrnEndBill(&config, &totals, &footer)), c.error);
        if (c.error) {
            EXPECT_EQ(ErrMsg(), W("Wpłata formą płatności wartości 0"));
        }
        EXPECT_EQ(Requests(), c.requests);
        // 300000 ms for the card payment and, when the card is accepted, for trend too; 5000 ms
        // for every other request.
        EXPECT_EQ(Waits(), c.waits);
        // The end closes the device whatever its result.
        EXPECT_THAT(DeviceCalls(), ElementsAre("CloseDevice(d1)"));
    }
}

// The buyer's tax number of a receipt (header kind 2, at least 10 characters): set at the end with
// "trnipset", printed as footer line 35 when the printer refuses it, kept by no type-242 printer
// and by none when shorter.
TEST_F(ComboCalls, BuyerTaxNumber) {
    // Per case: printer type, the tax number given, whether the printer refuses it, and the
    // requests of the end.
    const struct {
        int type;
        const char* nip;
        bool refused;
        std::vector<std::string> requests;
    } cases[] = {
        {261, "5260250274", false, {"trnipset:ni,5260250274", "trpayment:ty,0\nwa,100", "trend:to,100\nfp,100"}},
        {263,
         "526-025-02-74",
         true,
         {"trnipset:ni,526-025-02-74", "trpayment:ty,0\nwa,100", "trend:to,100\nfp,100\nfe,N",
          "trftrln:id,35\nna,NIP 526-025-02-74", "trftrend:"}},
        {263, "526025027", false, {"trpayment:ty,0\nwa,100", "trend:to,100\nfp,100"}},
        {242, "5260250274", false, {"trpayment:ty,0\nwa,100", "trend:to,100\nfp,100"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        const FPrnConfig config = Config(c.type);
        FPrnBillHeader header{};
        // Header kind 2 carries the buyer's tax number in szBuyer[1]; the number with dashes is
        // sent as given.
        header.nHeaderKind = 2;
        fprn_test::SetText(header.szBuyer[1], c.nip);
        // The number is kept through the open and sent only at the end, ahead of the payment.
        OpenReceipt(config, header);
        if (c.refused) recorder.Fail("GetRequestStatus", "trnipset", 0x4307EF, 0, 1);
        FPrnBillTotals totals{};
        // Total and paid 1.00: to,100 and wa,100.
        totals.dAmount[1] = totals.dAmount[2] = 1.00;
        FPrnBillFooter footer{};
        EXPECT_EQ(Finish(api.FPrnEndBill(&config, &totals, &footer)), 0) << ErrMsg();
        // The 9-character number and every number on type 242 send no trnipset at all.
        EXPECT_EQ(Requests(), c.requests);
    }
}

// The end's payments from the totals: all of 2-5 zero pays the total under the payment name; a
// "przelew" with a card amount pays that amount under the name; deposits, the footer barcode and
// the drawer.
TEST_F(ComboCalls, EndOfReceipt) {
    const FPrnConfig config = Config(242);
    {
        SCOPED_TRACE("named total");
        OpenReceipt(config);
        FPrnBillTotals totals{};
        // Only dAmount[1] is set, so 2 to 5 are all zero: the whole 12.00 is paid as ty,6 under
        // szPaymentName.
        totals.dAmount[1] = 12.00;
        fprn_test::SetText(totals.szPaymentName, "Przelew");
        FPrnBillFooter footer{};
        ASSERT_EQ(Finish(api.FPrnEndBill(&config, &totals, &footer)), 0) << ErrMsg();
        EXPECT_THAT(Requests(), ElementsAre("trpayment:ty,6\nwa,1200\nna,Przelew", "trend:to,1200\nfp,1200"));
    }
    {
        SCOPED_TRACE("przelew with a card amount, deposits, barcode, drawer");
        FPrnBillHeader header{};
        header.nHeaderFlags = 512;
        OpenReceipt(config, header);
        FPrnBillTotals totals{};
        // Of the 12.00 total, 2.00 is cash (dAmount[2], wa,200) and 10.00 goes under the name
        // przelew (dAmount[3], ty,6, wa,1000); the 0.50 and 0.30 of dAmount[6] and [7] appear in
        // trend as op,50 and om,30, and 0.30 also as a trpack with ne,T before the payments.
        totals.dAmount[1] = 12.00;
        totals.dAmount[2] = 2.00;
        totals.dAmount[3] = 10.00;
        totals.dAmount[6] = 0.50;
        totals.dAmount[7] = 0.30;
        fprn_test::SetText(totals.szPaymentName, "przelew");
        fprn_test::SetText(totals.szCode, "123456789");
        FPrnBillFooter footer{};
        // nOpenDrawer asks for the drawer after the footer.
        footer.nOpenDrawer = 1;
        // The first opendrwr is refused; it is sent a second time, and the refusal does not fail
        // the end, which still returns 0.
        recorder.Fail("GetRequestStatus", "opendrwr", 0x430143, 0, 1);
        ASSERT_EQ(Finish(api.FPrnEndBill(&config, &totals, &footer)), 0) << ErrMsg();
        EXPECT_THAT(Requests(),
                    ElementsAre("trpack:ne,T\npr,30\nil,1.0\nwa,30", "ftrcfg:bc,123456789", "trpayment:ty,0\nwa,200",
                                "trpayment:ty,6\nwa,1000\nna,przelew", "trend:to,1200\nop,50\nom,30\nfp,1200\nfe,N",
                                "trftrln:id,00\nna,123456789", "trftrend:", "opendrwr:", "opendrwr:"));
    }
    {
        SCOPED_TRACE("a payment kind the printer does not take");
        OpenReceipt(config);
        FPrnBillTotals totals{};
        totals.dAmount[1] = totals.dAmount[2] = 1.00;
        // nPaymentKind 1 is not taken: nothing is sent, a device-error notice comes, and the
        // device is still closed.
        totals.nPaymentKind = 1;
        FPrnBillFooter footer{};
        EXPECT_EQ(Finish(api.FPrnEndBill(&config, &totals, &footer)), FPRN_GENERIC_ERROR);
        EXPECT_THAT(Requests(), IsEmpty());
        EXPECT_THAT(progress.Codes(), Contains(FPRN_PROGRESS_DEVICE_ERROR));
        EXPECT_THAT(DeviceCalls(), ElementsAre("CloseDevice(d1)"));
    }
}

// Failures inside OpenBill cancel the receipt; an empty list sends nothing.
TEST_F(ComboCalls, OpenBillFailures) {
    // Type 280, opened by each OpenBill below and closed by its failure.
    const FPrnConfig config = Config(280);
    FPrnBillHeader header{};
    // B's 7% is not among the rates the recording library's vatget gives, so B fails with 103
    // after A was sent, and the receipt is cancelled.
    FPrnItem lines[] = {Sale("A", 23.0, 1.00), Sale("B", 7.0, 1.00)};
    ASSERT_EQ(Finish(api.FPrnOpenBill(&config, lines, 2, &header)), 103);
    EXPECT_EQ(ErrMsg(), W("Błąd w stawce podatkowej towaru"));
    EXPECT_THAT(Requests(),
                ElementsAre("vatget:", "trinit:bm,0", "trline:na,A\nvt,0\npr,100\nil,1\njm,", "prncancel:"));
    // A failed open still closes the device it opened.
    EXPECT_THAT(DeviceCalls(), ElementsAre("CreateDeviceHandle(1)", "OpenDevice(h1)", "CloseDevice(d1)"));

    recorder.Reset();
    // Posting trinit fails with 8: the request r2, created after vatget's r1, is destroyed and the
    // receipt cancelled.
    recorder.Fail("PostRequest", "trinit", 8, 0, 1);
    ASSERT_EQ(Finish(api.FPrnOpenBill(&config, lines, 1, &header)), 8);
    EXPECT_EQ(ErrMsg(), W("Błąd komunikacji"));
    EXPECT_THAT(Requests(), ElementsAre("vatget:", "trinit:bm,0", "prncancel:"));
    EXPECT_THAT(DeviceCalls(), Contains("DestroyRequest(r2)"));

    recorder.Reset();
    // With zero lines nothing is sent, not even vatget, and the job ends with FPRN_GENERIC_ERROR.
    EXPECT_EQ(Finish(api.FPrnOpenBill(&config, lines, 0, &header)), FPRN_GENERIC_ERROR);
    EXPECT_THAT(Requests(), IsEmpty());
}

// A whole receipt in one job: the open, the end, the device closed. When a line fails, the receipt
// is cancelled in OpenBill and once more by the job's cancel step, whose result the job reports.
TEST_F(ComboCalls, WholeReceiptInOneJob) {
    const FPrnConfig config = Config(264);
    FPrnBillHeader header{};
    // 4.50 + 2 × 1.50 = 7.50, the dAmount[1] total and the amount paid, sent as to,750 and wa,750.
    FPrnItem lines[] = {Sale("Chleb", 23.0, 4.50), Sale("Woda", 8.0, 1.50, 2)};
    FPrnBillTotals totals{};
    totals.dAmount[1] = 7.50;
    totals.dAmount[2] = 7.50;
    FPrnBillFooter footer{};
    // PrintBill runs the open and the end in one job: one device handle, opened once and closed
    // once.
    ASSERT_EQ(Finish(api.FPrnPrintBill(&config, lines, 2, &header, &totals, &footer)), 0) << ErrMsg();
    EXPECT_THAT(Requests(), ElementsAre("vatget:", "trinit:bm,0", "trline:na,Chleb\nvt,0\npr,450\nil,1\njm,",
                                        "trline:na,Woda\nvt,1\npr,150\nil,2\njm,", "trpayment:ty,0\nwa,750",
                                        "trend:to,750\nfp,750"));
    EXPECT_THAT(DeviceCalls(), ElementsAre("CreateDeviceHandle(1)", "OpenDevice(h1)", "CloseDevice(d1)"));

    recorder.Reset();
    // Woda's line is refused; the prncancel failure is scripted with 1 in its fourth argument
    // where the other scripts have 0, and the job returns that code, 0x430810, not Woda's.
    recorder.Fail("GetRequestStatus", "trline|Woda", 0x4307D0, 0, 1);
    recorder.Fail("GetRequestStatus", "prncancel", 0x430810, 1, 1);
    EXPECT_EQ(Finish(api.FPrnPrintBill(&config, lines, 2, &header, &totals, &footer)), 0x430810);
    EXPECT_THAT(Requests(), ElementsAre("vatget:", "trinit:bm,0", "trline:na,Chleb\nvt,0\npr,450\nil,1\njm,",
                                        "trline:na,Woda\nvt,1\npr,150\nil,2\njm,", "prncancel:", "prncancel:"));
    // Even with two cancels the job keeps one device and closes it once.
    EXPECT_THAT(DeviceCalls(), ElementsAre("CreateDeviceHandle(1)", "OpenDevice(h1)", "CloseDevice(d1)"));
}

// The handles: a second open while a receipt holds the device fails with -4 and keeps it; the
// cancel re-attaches to it and closes it; an end or item after that does not start, and a cancel
// with nothing open opens afresh.
TEST_F(ComboCalls, DeviceHandles) {
    const FPrnConfig config = Config(242);
    OpenReceipt(config);
    FPrnItem line = Sale("Chleb", 23.0, 1.00);
    FPrnBillHeader header{};
    // The second open is refused at once: the export does not return 1, FPrnError reads -4, and no
    // Combo call is made, so the receipt's device is untouched.
    EXPECT_EQ(Finish(api.FPrnOpenBill(&config, &line, 1, &header)), -1000);
    EXPECT_EQ(api.FPrnError(), -4);
    EXPECT_THAT(Calls(), IsEmpty());
    // The cancel goes straight to d1 with no CreateDeviceHandle or OpenDevice, then closes it.
    EXPECT_EQ(Finish(api.FPrnCancelBill(&config)), 0);
    EXPECT_THAT(Calls(), ElementsAre("CreateRequest(d1,prncancel)", "PostRequest(r1,0)",
                                     "WaitForRequestCompleted(r1,5000)", "GetRequestStatus(r1)", "CloseDevice(d1)"));

    recorder.Reset();
    FPrnBillTotals totals{};
    FPrnBillFooter footer{};
    // With the receipt gone, the end does not start and FPrnError reads -3; the item does not
    // start either, and neither makes a call.
    EXPECT_EQ(Finish(api.FPrnEndBill(&config, &totals, &footer)), -1000);
    EXPECT_EQ(api.FPrnError(), -3);
    EXPECT_EQ(Finish(api.FPrnPrintItem(&config, &line)), -1000);
    EXPECT_THAT(Calls(), IsEmpty());
    // Nothing is open now, so this cancel creates and opens a device of its own and closes it.
    EXPECT_EQ(Finish(api.FPrnCancelBill(&config)), 0);
    EXPECT_THAT(DeviceCalls(), ElementsAre("CreateDeviceHandle(1)", "OpenDevice(h1)", "CloseDevice(d1)"));
}

// A failed open: the library's code and its text, no request.
TEST_F(ComboCalls, FailedOpen) {
    // The filter is null, so the code 12 is given to OpenDevice whatever request follows.
    recorder.Fail("OpenDevice", nullptr, 12, 0, 1);
    const FPrnConfig config = Config(242);
    // The open fails before the job starts: the export does not return 1, and FPrnError then holds
    // the library's code.
    EXPECT_EQ(Finish(api.FPrnOpenDrawer(&config)), -1000);
    EXPECT_EQ(api.FPrnError(), 12);
    EXPECT_EQ(ErrMsg(), W("Nie można otworzyć wskazanego Urządzenia - port zajęty"));
    EXPECT_THAT(Requests(), IsEmpty());
}

// Cancel, drawer and VAT read copy the printer's code and text, with no notice 6 and no pause; the
// VAT rates reach the callback.
TEST_F(ComboCalls, CancelDrawerAndVat) {
    // Static so that the capture-less lambda, converted to the plain function pointer FPrnReadVAT
    // takes, can write to it.
    static FPrnVatRates got;
    const FPrnConfig config = Config(243);
    ASSERT_EQ(Finish(api.FPrnReadVAT(&config, [](FPrnVatRates* r) { got = *r; })), 0) << ErrMsg();
    const std::vector<double> rates(std::begin(got.dRate), std::end(got.dRate));
    // The eight rates as the callback gets them, in the order that gives the vt indexes of the
    // other tests: 23 is vt,0, 8 is vt,1, 5 is vt,2.
    EXPECT_THAT(rates, ElementsAre(23, 8, 5, 0, -3, -3, -1, -3));
    EXPECT_THAT(Requests(), ElementsAre("vatget:"));

    const struct {
        const char* request;
        // Each case starts one job through a capture-less lambda stored as a function pointer
        // taking the api and the configuration.
        int (*start)(const Norrat&, const FPrnConfig&);
    } cases[] = {
        {"prncancel", [](const Norrat& a, const FPrnConfig& c) { return a.FPrnCancelBill(&c); }},
        {"opendrwr", [](const Norrat& a, const FPrnConfig& c) { return a.FPrnOpenDrawer(&c); }},
        {"vatget", [](const Norrat& a, const FPrnConfig& c) { return a.FPrnReadVAT(&c, [](FPrnVatRates*) {}); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        recorder.Reset();
        progress.Clear();
        // The wait for that request fails with 0x10003; the job ends with that code and the
        // library's text.
        recorder.Fail("WaitForRequestCompleted", c.request, 0x10003, 0, 1);
        EXPECT_EQ(Finish(c.start(api, config)), 0x10003);
        EXPECT_EQ(ErrMsg(), W("Oczekiwanie zakończone upłynięciem czasu (timeout)"));
        // None of the three jobs reports a device-error notice.
        for (const Notice& n : progress.Notices()) EXPECT_NE(n.code, FPRN_PROGRESS_DEVICE_ERROR);
    }
}

// An invoice per group of types, from the open to the end: 279 with option bit 14 (four requests,
// "cc,1", free text at the end), 263 with a comment, 242 with signature fields.
TEST_F(ComboCalls, Invoices) {
    const std::string buyer = "Firma Handlowa ABC Spolka z ograniczona odpowiedzialnoscia";  // 58 bytes
    // 58 bytes split into 40 and 18, each ended by a newline, then an empty third line: the form
    // in which all three types send the buyer's name.
    const std::string rebuilt = buyer.substr(0, 40) + "\n" + buyer.substr(40) + "\n\n";
    // Per type: nOptions, header flags, the expected requests and the pushed values.
    const struct {
        int type;
        int options;
        int flags;
        std::vector<std::string> requests;
        std::vector<std::string> pushed;
    } cases[] = {
        {279,
         FPRN_OPTION_POSNET_COMBO,
         1024,
         {"vatget:", "trfvinit:nm,\ncc,1\nfn,40", "trfvnumber:nb,FV 7/2024\nsc,0", "trfvbuyer:ni,1234567890\nsc,0",
          "trfvfreedata:sc,2", "trfvfreedata:sc,2", "trline:na,Chleb\nvt,0\npr,450\nil,2\njm,szt", "trfvfreedata:sc,2",
          "trend:to,900"},
         {"na=" + rebuilt, "ad=" + W("ul. Długa 1, Kraków"),
          "tx=" + W("Termin płatności: 2024-03-31") + std::string(12, ' '),
          "tx=" + W("Forma płatności: Przelew") + std::string(16, ' '), "tx=Dziekujemy" + std::string(30, ' ')}},
        {263,
         0,
         1024,
         {"vatget:", "trfvinit:nb,FV 7/2024\nni,NIP:1234567890\npd,2024-03-31\npt,Przelew\nps,N",
          "trline:na,Chleb\nvt,0\npr,450\nil,2\njm,szt", "trfvcomment:", "trend:to,900"},
         {"na=" + rebuilt + W("ul. Długa 1, Kraków"), "nc=Dziekujemy"}},
        {242,
         0,
         2048,
         {"vatget:",
          "trfvinit:nb,FV 7/2024\nni,NIP:1234567890\npd,2024-03-31\npt,Przelew\nps,T\nsc,Jan Kowalski\nss,Anna Nowak",
          "trline:na,Chleb\nvt,0\npr,450\nil,2\njm,szt", "trend:to,900"},
         {"na=" + rebuilt + W("ul. Długa 1, Kraków")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        recorder.Reset();
        FPrnConfig config = Config(c.type);
        config.nOptions = c.options;
        FPrnBillHeader header{};
        header.nHeaderKind = 1;
        header.nHeaderFlags = c.flags;
        // szBuyer holds number, tax number, name, address, and payment date and form joined by ",
        // "; 263 and 242 split the last into pd and pt and prefix the tax number with "NIP:".
        fprn_test::SetText(header.szBuyer[0], "FV 7/2024");
        fprn_test::SetText(header.szBuyer[1], "1234567890");
        fprn_test::SetText(header.szBuyer[2], buyer);
        fprn_test::SetText(header.szBuyer[3], W("ul. Długa 1, Kraków"));
        fprn_test::SetText(header.szBuyer[4], "2024-03-31, Przelew");
        // 242 sends szLine[6] as sc and szLine[5] as ss; the other two types send neither.
        fprn_test::SetText(header.szLine[5], "Anna Nowak");
        fprn_test::SetText(header.szLine[6], "Jan Kowalski");
        // 279 pushes szText as its last free-text line, 263 as nc of trfvcomment; 242 does not
        // send it.
        fprn_test::SetText(header.szText, "Dziekujemy");
        FPrnItem line = Sale("Chleb", 23.0, 4.50, 2, "szt");
        ASSERT_EQ(Finish(api.FPrnOpenBill(&config, &line, 1, &header)), 0) << ErrMsg();
        FPrnBillTotals totals{};
        totals.dAmount[1] = 9.00;
        totals.dAmount[2] = 10.00;
        // szCode is set, yet no invoice sends a footer line.
        fprn_test::SetText(totals.szCode, "KOD");
        FPrnBillFooter footer{};
        ASSERT_EQ(Finish(api.FPrnEndBill(&config, &totals, &footer)), 0) << ErrMsg();
        EXPECT_EQ(Requests(), c.requests);
        EXPECT_EQ(Pushed(), c.pushed);
        // The invoice's last wait is 10000 ms, twice the 5000 of the requests before it.
        EXPECT_EQ(Waits().back(), 10000);
        EXPECT_EQ(DeviceCalls().back(), "CloseDevice(d1)");
    }
}

// Reports, cash in and out, the cashier, the top-up voucher, Pgm 1, 6 and 10 and ToDo 1: each job
// one request (the voucher its form), the device closed after it.
TEST_F(ComboCalls, ServiceJobs) {
    const FPrnConfig config = Config(263);
    // Each helper fills one request record and runs one job; all capture config and the fixture by
    // reference.
    const auto noFisc = [&](int kind, double amount, const char* text1, const char* text3, const char* text) {
        FPrnNoFiscRequest r = fprn_test::NoFisc(kind, amount);
        fprn_test::SetText(r.szText1, text1);
        fprn_test::SetText(r.szText3, text3);
        fprn_test::SetText(r.szText, text);
        return Finish(api.FPrnPrintNoFisc(&config, &r));
    };
    // Fills only the fields these Pgm numbers read: two texts, nValue4 and szLine[3].
    const auto pgm = [&](int n, const char* text1, const char* text2, int value4, const char* line3) {
        FPrnPgmData d{};
        fprn_test::SetText(d.szText1, text1);
        fprn_test::SetText(d.szText2, text2);
        d.nValue4 = value4;
        fprn_test::SetText(d.szLine[3], line3);
        return Finish(api.FPrnPgm(&config, n, &d));
    };
    // Dates are given in the host's DD-MM-YY form; nFrom and nTo are set only for reports by
    // number.
    const auto report = [&](int kind, const char* from, const char* to, int nFrom, int nTo) {
        FPrnReportRequest r = fprn_test::Report(kind, from, to);
        r.nFrom = nFrom;
        r.nTo = nTo;
        return Finish(api.FPrnReport(&config, &r));
    };
    const struct {
        const char* what;
        std::function<int()> run;
        std::vector<std::string> requests;
    } cases[] = {
        {"daily report", [&] { return report(0, "31-12-24", "", 0, 0); }, {"dailyrep:da,2024-12-31"}},
        {"periodic by dates",
         [&] { return report(3, "01-12-24", "31-12-24", 0, 0); },
         {"periodicrepbydates:fd,2024-12-01\ntd,2024-12-31\nsu,T"}},
        {"periodic by numbers",
         [&] { return report(2, "", "", 5, 12); },
         {"periodicrepbynumbers:fn,000005\ntn,000012\nsu,N"}},
        {"cash state", [&] { return report(9, "", "", 0, 0); }, {"cashstaterep:"}},
        {"cash in", [&] { return noFisc(FPRN_NOFISC_CASH_IN, 100, "", "", ""); }, {"cash:kw,10000\nwp,T"}},
        {"cash out", [&] { return noFisc(FPRN_NOFISC_CASH_OUT, 12.34, "", "", ""); }, {"cash:kw,1234\nwp,N"}},
        {"login",
         [&] { return noFisc(FPRN_NOFISC_CASHIER_LOGIN, 0, "Jan Kowalski", "7", ""); },
         {"login:na,Jan Kowalski\nnk,7\ndr,T"}},
        {"logout",
         [&] { return noFisc(FPRN_NOFISC_CASHIER_LOGOUT, 0, "Jan Kowalski", "7", ""); },
         {"logout:na,Jan Kowalski\nnk,7"}},
        {"clock", [&] { return pgm(1, "01-02-25", "08:30", 0, ""); }, {"rtcset:da,2025-02-01,08:30"}},
        {"paper", [&] { return pgm(6, "", "", 3, ""); }, {"papfeed:ln, 3"}},
        {"footer info", [&] { return pgm(10, "", "", 0, "  Zapraszamy  "); }, {"ftrinfoset:lb,T"}},
        {"display", [&] { return Finish(api.FPrnToDo(&config, 1)); }, {"dspcmd:id,1\nst,2"}},
    };
    // Dates go out as 20YY-MM-DD; report numbers are zero-padded to six digits, 5 becoming 000005;
    // cash amounts go in hundredths, 12.34 as kw,1234, with wp,T for in and wp,N for out; the
    // paper feed's count keeps a leading space.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        recorder.Reset();
        // Each job sends one request and then closes the device.
        EXPECT_EQ(c.run(), 0) << ErrMsg();
        EXPECT_EQ(Requests(), c.requests);
        EXPECT_EQ(DeviceCalls().back(), "CloseDevice(d1)");
    }

    recorder.Reset();
    // The voucher text is one ';'-separated record; the library lays it out over a printed form.
    EXPECT_EQ(noFisc(FPRN_NOFISC_TOPUP_VOUCHER, 0, "", "",
                     "GSM;Operator;Nr 123;25.00;KOD;1234;2024-03-01 12:30:00;seria;abc"),
              0)
        << ErrMsg();
    const std::vector<std::string> requests = Requests();
    // 32 requests: formstart, 30 formline and formend, matching the 30 form entries the served
    // ServiceJobs counts.
    ASSERT_EQ(requests.size(), 32u);
    EXPECT_EQ(requests.front(), "formstart:fn,200\nfh,043");
    EXPECT_EQ(requests[1], "formline:fn,200\nfl,269\nsw,N\nsh,N");
    EXPECT_EQ(requests.back(), "formend:fn,200");
    const std::vector<std::string> pushed = Pushed();
    EXPECT_EQ(pushed[1], "s1=2024-03-01\n12:30:00\nOperator");
    // The amount is right-aligned in 11 characters.
    EXPECT_EQ(pushed[3], "s1=      25.00");

    // Unknown kinds and numbers: no request, 999999.
    recorder.Reset();
    EXPECT_EQ(report(5, "01-02-24", "", 0, 0), FPRN_GENERIC_ERROR);
    EXPECT_EQ(noFisc(FPRN_NOFISC_FORM, 1, "", "", ""), FPRN_GENERIC_ERROR);
    EXPECT_EQ(pgm(4, "", "", 0, ""), FPRN_GENERIC_ERROR);
    EXPECT_EQ(Finish(api.FPrnToDo(&config, 2)), FPRN_GENERIC_ERROR);
    EXPECT_THAT(Requests(), IsEmpty());
}

// A voucher line the printer refuses: the form still ends, and the job reports the line's code.
// A pushed value the library refuses: the request is destroyed, its code and text reach the host.
TEST_F(ComboCalls, RefusedFormLineAndPush) {
    const FPrnConfig config = Config(279);
    FPrnNoFiscRequest voucher = fprn_test::NoFisc(FPRN_NOFISC_TOPUP_VOUCHER, 0);
    fprn_test::SetText(voucher.szText, "GSM;Operator;Nr 123;25.00;KOD;1234;2024-03-01 12:30:00;seria;abc");
    // Only the form line carrying fl,272 is refused; the lines after it and formend still go out,
    // and the job reports that line's code.
    recorder.Fail("GetRequestStatus", "formline|fl,272", 0x430807, 0, 1);
    EXPECT_EQ(Finish(api.FPrnPrintNoFisc(&config, &voucher)), 0x430807);
    EXPECT_EQ(ErrMsg(), W("Błędna linia"));
    EXPECT_EQ(Requests().back(), "formend:fn,200");
    EXPECT_THAT(progress.Codes(), Contains(FPRN_PROGRESS_DEVICE_ERROR));

    recorder.Reset();
    // Pushing into ftrinfoset fails: the request r1 that got the push is destroyed and the push's
    // code and text become the job's.
    recorder.Fail("PushRequestParam", "ftrinfoset", 0x10007, 0, 1);
    FPrnPgmData data{};
    fprn_test::SetText(data.szLine[3], "Zapraszamy");
    EXPECT_EQ(Finish(api.FPrnPgm(&config, 10, &data)), 0x10007);
    EXPECT_EQ(ErrMsg(), W("Przekazany bufor znakowy jest za mały"));
    EXPECT_THAT(Calls(), Contains("DestroyRequest(r1)"));
    EXPECT_THAT(Calls(), Contains("PushRequestParam(r1,tx,Zapraszamy)"));
}

// The status callback gets exactly what the printer said; the VAT callback its rates.
TEST_F(ComboCalls, StatusRecord) {
    // Statics because the callback is a capture-less lambda converted to a function pointer.
    static FPrnStatus got;
    static FPrnVatRates gotRates;
    static int calls;
    const struct {
        int type;
        const char* model;
    } cases[] = {{242, "POSNET COMBO DF "}, {279, "COMBO DF 2.00"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        recorder.Reset();
        // Each value the status job reads, scripted by request name and value name.
        for (const auto& [r, n, v] :
             std::vector<std::tuple<const char*, const char*, const char*>>{{"scomm", "fs", "1"},
                                                                            {"scomm", "tz", "0"},
                                                                            {"scomm", "ts", "0"},
                                                                            {"scomm", "hr", "1"},
                                                                            {"scomm", "nu", "X"},
                                                                            {"scnt", "rd", "3"},
                                                                            {"scnt", "hn", "1"},
                                                                            {"scnt", "bn", "17.9"},
                                                                            {"scnt", "fn", "0"},
                                                                            {"scnt", "nu", "BDA1234567"},
                                                                            {"rtcget", "da", "2025-01-31,23:59"},
                                                                            {"sid", "nm", "COMBO DF"},
                                                                            {"sid", "vr", "2.00"}})
            recorder.Value(r, n, v);
        // Reset before each job so that the test can check the callback ran exactly once.
        calls = 0;
        const FPrnConfig config = Config(c.type);
        ASSERT_EQ(Finish(api.FPrnReadStatus(&config,
                                            [](FPrnStatus* s, FPrnVatRates* r) {
                                                got = *s;
                                                gotRates = *r;
                                                ++calls;
                                            })),
                  0)
            << ErrMsg();
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(got.nStatus1, 0);
        // 242 reports a fixed model string; 279 builds it from sid's nm and vr.
        EXPECT_STREQ(got.szModel, c.model);
        EXPECT_STREQ(got.szId[1], "BDA1234567");
        // rtcget's value splits into date and time, the date written DD.MM.YY.
        EXPECT_STREQ(got.szId[3], "31.01.25");
        EXPECT_STREQ(got.szId[4], "23:59");
        // bn "17.9" is read as 17, the fraction dropped.
        EXPECT_EQ(got.nValue[0], 17);
        EXPECT_EQ(got.nCounter[1], 0);
        EXPECT_EQ(got.nCounter[2], 0);
        const std::vector<double> rates(std::begin(gotRates.dRate), std::end(gotRates.dRate));
        EXPECT_THAT(rates, ElementsAre(23, 8, 5, 0, -3, -3, -1, -3));
        std::vector<int> percents;
        for (const Notice& n : progress.Notices())
            if (n.code == FPRN_PROGRESS_TEXT && n.percent > 0) percents.push_back(n.percent);
        // Text notices carrying a percent report progress at 10, 60 and 100.
        EXPECT_THAT(percents, ElementsAre(10, 60, 100));
        progress.Clear();
    }
    // A value the printer does not give: the job fails, and reads 999999.
    recorder.Reset();
    // With the scripted values gone after Reset, the job stops after its first request, scomm, and
    // reads FPRN_GENERIC_ERROR.
    const FPrnConfig config = Config(242);
    EXPECT_EQ(Finish(api.FPrnReadStatus(&config, [](FPrnStatus*, FPrnVatRates*) {})), FPRN_GENERIC_ERROR);
    EXPECT_THAT(Requests(), ElementsAre("scomm:"));
}

// The article check: the slots written into the host's entries, a notice per entry, the check's
// requests; a refused line still ends the check and its code is the job's.
TEST_F(ComboCalls, ArticleCheck) {
    const FPrnConfig config = Config(261);
    // nSlot is the rate's position in the rate table plus one: 23% is first, slot 1; 5% third,
    // slot 3; the same positions go out as vt,0 and vt,2.
    FPrnPlu entries[] = {fprn_test::Plu("Chleb", 23.0), fprn_test::Plu("Mleko", 5.0)};
    ASSERT_EQ(Finish(api.FPrnCheckPLU(&config, entries, 2)), 0) << ErrMsg();
    EXPECT_EQ(entries[0].nSlot, 1);
    EXPECT_EQ(entries[1].nSlot, 3);
    EXPECT_THAT(Requests(), ElementsAre("vatget:", "dbchkstart:ty,1", "dbchkline:vt,0\nna,Chleb",
                                        "dbchkline:vt,2\nna,Mleko", "dbchkend:"));
    std::vector<std::string> names;
    for (const Notice& n : progress.Notices())
        if (n.code == FPRN_PROGRESS_PERCENT) names.push_back(n.text + " " + std::to_string(n.percent));
    EXPECT_THAT(names, ElementsAre("Nazwa - Chleb 50", "Nazwa - Mleko 100"));

    recorder.Reset();
    // A refused dbchkline ends the job with its code, and dbchkend is still sent.
    recorder.Fail("GetRequestStatus", "dbchkline", 0x43083B, 0, 1);
    EXPECT_EQ(Finish(api.FPrnCheckPLU(&config, entries, 2)), 0x43083B);
    EXPECT_EQ(ErrMsg(), W("Nie znaleziono w bazie drukarkowej"));
    EXPECT_EQ(Requests().back(), "dbchkend:");

    recorder.Reset();
    // 7% matches no rate: the job ends with 103 after vatget alone, before dbchkstart, and nSlot
    // stays 0.
    FPrnPlu unknown[] = {fprn_test::Plu("A", 7.0, 5)};
    EXPECT_EQ(Finish(api.FPrnCheckPLU(&config, unknown, 1)), 103);
    EXPECT_EQ(unknown[0].nSlot, 0);
    EXPECT_THAT(Requests(), ElementsAre("vatget:"));
}

// ---- receipts on the simulated printer, through libposcmbth ----

constexpr int kCom = 47;
// A loopback address other than the usual one, so TcpAddress checks an address passed as a number
// in nPort rather than a name.
constexpr std::uint32_t kOwnLoopback = 0x7F000047;  // 127.0.0.71

// How Serve connects the library to the served printer.
enum class Link { ComNumber, DeviceName, TcpAddress, TcpLocalhost };

// One instantiation of ComboReceipts; name becomes the test's name.
struct ReceiptCase {
    int type;
    Link link;
    const char* name;
};

// The simulated printer served on a link of the test's choice.
class ComboServed : public ComboHostBase {
protected:
    // The printer served on the link, and the configuration that reaches it.
    FPrnConfig Serve(Link link, int type) {
        // The pseudo-terminal is started under COM 47, and the library has to find it by that
        // number; baud 9600 for every link.
        FPrnConfig config = Config(type, kCom);
        config.nBaud = 9600;
        switch (link) {
            case Link::ComNumber: EXPECT_TRUE(served.StartPty(kCom)); break;
            case Link::DeviceName:
                EXPECT_TRUE(served.StartPty(kCom));
                // The device name is the pseudo-terminal's own path, so the COM number plays no
                // part.
                config.nConnection = FPRN_CONNECTION_DEVICE_NAME;
                fprn_test::SetText(config.szDeviceId, served.Path());
                break;
            case Link::TcpAddress:
                EXPECT_TRUE(served.StartTcp(kOwnLoopback));
                config.nConnection = FPRN_CONNECTION_TCP;
                // The address goes in nPort as a number, and nTcpPort takes the port served.Port()
                // reports.
                config.nPort = static_cast<int>(kOwnLoopback);
                config.nTcpPort = served.Port();
                break;
            case Link::TcpLocalhost:
                EXPECT_TRUE(served.StartTcp(0x7F000001));
                config.nConnection = FPRN_CONNECTION_TCP;
                // nPort 0 with a host name: the library has to resolve "localhost" to reach the
                // server bound on the standard loopback address.
                config.nPort = 0;
                fprn_test::SetText(config.szHost, "localhost");
                config.nTcpPort = served.Port();
                break;
        }
        return config;
    }

    // Holds the simulated printer; each test starts it through Serve.
    ServedCombo served;
};

// Parameterized over ReceiptCase.
class ComboReceipts : public ComboServed, public ::testing::WithParamInterface<ReceiptCase> {};

// Opened with a packaging line ahead of the first sale, a Polish name and a discount the driver
// rewrites; an item and a voided item; the end with a payments block (a card on type 284), a
// footer code and the drawer.
TEST_P(ComboReceipts, OpenItemsAndEnd) {
    const ReceiptCase& c = GetParam();
    // Load comes first; Serve then starts the printer and builds the configuration that reaches
    // it.
    Load();
    const FPrnConfig config = Serve(c.link, c.type);
    const sim::ComboSimulator& printer = served.printer;

    FPrnBillHeader header{};
    // The leading packaging line is held for the first sale and shows up in r.packaging, not
    // r.lines; Cukier's comma arrives as a dot.
    FPrnItem lines[3] = {Packaging("Butelka", 0.50), Sale(W("Chleb żytni"), 23.0, 4.50, 2, "szt"),
                         Sale("Cukier, biały", 8.0, 3.33, 3, "kg")};
    // 3 × 3.33 = 9.99 at 10%, with 8.98 left: 1.01 off disagrees with 10%, so the line becomes an
    // amount discount of 101.
    lines[2].nKind = FPRN_LINE_DISCOUNT_PERCENT;
    lines[2].dDiscount = 10;
    lines[2].dDiscValue = 8.98;
    ASSERT_EQ(Finish(api.FPrnOpenBill(&config, lines, 3, &header)), 0) << ErrMsg();
    EXPECT_EQ(lines[2].nKind, FPRN_LINE_DISCOUNT_AMOUNT);

    FPrnItem more = Sale("Woda", 5.0, 1.50, 4, "but");
    ASSERT_EQ(Finish(api.FPrnPrintItem(&config, &more)), 0) << ErrMsg();
    FPrnItem voided = Sale("Woda", 5.0, 1.50, 1, "but");
    voided.nKind = FPRN_LINE_VOID;
    ASSERT_EQ(Finish(api.FPrnPrintItem(&config, &voided)), 0) << ErrMsg();

    // 9.00 + 8.98 + 6.00 - 1.50 = 22.48, the voided 1.50 taken back; the printer's total is 2248.
    const double total = 9.00 + 8.98 + 6.00 - 1.50;
    FPrnBillTotals totals{};
    totals.dAmount[1] = total;
    totals.dAmount[2] = 50.00;
    fprn_test::SetText(totals.szCode, "KOD 123");
    // On 284 the whole 22.48 goes by card, payment type 2; on the other types it is cash, type 0.
    if (c.type == 284)
        fprn_test::SetText(totals.szText,
                           "<FPRN_PAYMENTS><PAYMENT desc= \"Karta\" amount= \"22.48\" currency_code= \"PLN\" "
                           "currency_rate= \"1\" currency_amount= \"22.48\"></PAYMENT></FPRN_PAYMENTS>");
    FPrnBillFooter footer{};
    footer.nOpenDrawer = 1;
    ASSERT_EQ(Finish(api.FPrnEndBill(&config, &totals, &footer)), 0) << ErrMsg();

    const sim::ComboReceipt r = printer.LastReceipt();
    EXPECT_EQ(r.end, sim::ComboReceipt::End::Closed);
    ASSERT_EQ(r.lines.size(), 4u);
    EXPECT_EQ(r.lines[0].name, W("Chleb żytni"));
    EXPECT_EQ(r.lines[0].value, 900);
    // This name was passed as UTF-8 without W and arrives byte for byte, except for the comma.
    EXPECT_EQ(r.lines[1].name, "Cukier. biały");
    EXPECT_EQ(r.lines[1].discountKind, 1);
    EXPECT_EQ(r.lines[1].discount, 101);
    EXPECT_EQ(r.lines[1].value, 898);
    EXPECT_EQ(r.lines[2].value, 600);
    EXPECT_TRUE(r.lines[3].voided);
    ASSERT_EQ(r.packaging.size(), 1u);
    EXPECT_EQ(r.packaging[0].price, 50);
    ASSERT_EQ(r.payments.size(), 1u);
    EXPECT_EQ(r.payments[0].type, c.type == 284 ? 2 : 0);
    EXPECT_EQ(r.total, 2248);
    ASSERT_EQ(r.footer.size(), 1u);
    EXPECT_EQ(r.footer[0].id, 0);
    EXPECT_EQ(r.footer[0].text, "KOD 123");
    EXPECT_EQ(printer.ReceiptsClosed(), 1);
    EXPECT_EQ(printer.DrawerOpenings(), 1);
    // Every frame the printer answered carries code 0: no request was refused along the way.
    for (const sim::ComboFrame& f : printer.Frames()) EXPECT_EQ(f.code, 0u) << sim::DescribeFrame(f);
}

// Five types over four links; 279 is served both by number and by name.
const ReceiptCase kReceiptCases[] = {
    {242, Link::ComNumber, "Type242ByComNumber"},       {263, Link::DeviceName, "Type263ByDeviceName"},
    {279, Link::TcpAddress, "Type279ByTcpAddress"},     {279, Link::TcpLocalhost, "Type279ByLocalhost"},
    {284, Link::TcpAddress, "Type284CardByTcpAddress"}, {261, Link::ComNumber, "Type261ByComNumber"},
};
// Each test's name is the case's name field.
INSTANTIATE_TEST_SUITE_P(Links, ComboReceipts, ::testing::ValuesIn(kReceiptCases),
                         [](const auto& param) { return std::string(param.param.name); });

// A printer that refuses a line inside OpenBill: its code and text, and the receipt cancelled.
TEST_F(ComboReceipts, RefusedLineCancelsTheReceipt) {
    Load();
    const FPrnConfig config = Serve(Link::ComNumber, 242);
    // The printer answers trline with that code; the library then cancels the receipt.
    served.printer.ScriptCode("trline", 0x4307D0);
    FPrnBillHeader header{};
    FPrnItem line = Sale("Chleb", 23.0, 4.50);
    EXPECT_EQ(Finish(api.FPrnOpenBill(&config, &line, 1, &header)), 0x4307D0);
    EXPECT_EQ(ErrMsg(), W("Błąd pola VAT"));
    EXPECT_EQ(served.printer.LastReceipt().end, sim::ComboReceipt::End::Cancelled);
    EXPECT_EQ(served.printer.ReceiptsCancelled(), 1);
}

// A host that unloads the library while a receipt holds the printer: the library goes cleanly, and
// a fresh one opens the printer again (the receipt is cancelled there first).
TEST_F(ComboReceipts, UnloadWithAReceiptOpen) {
    Load();
    const FPrnConfig config = Serve(Link::ComNumber, 242);
    FPrnBillHeader header{};
    FPrnItem line = Sale("Chleb", 23.0, 4.50);
    ASSERT_EQ(Finish(api.FPrnOpenBill(&config, &line, 1, &header)), 0) << ErrMsg();
    // The library is closed with the receipt still open on the printer; handle is cleared so the
    // destructor does not close it again.
    dlclose(handle);
    handle = nullptr;
    Load();
    // The fresh library has no receipt of its own, yet its cancel reaches the printer and cancels
    // the open one.
    EXPECT_EQ(Finish(api.FPrnCancelBill(&config)), 0) << ErrMsg();
    EXPECT_EQ(served.printer.LastReceipt().end, sim::ComboReceipt::End::Cancelled);
}

// No printer on the port: the stand-in's code for no such port, and no job.
TEST_F(ComboReceipts, NoPrinter) {
    Load();
    // FPRN_COM46 points COM 46 at a path that does not exist.
    setenv("FPRN_COM46", "/nonexistent/tty", 1);
    const FPrnConfig config = Config(242, 46);
    EXPECT_EQ(Finish(api.FPrnOpenDrawer(&config)), -1000);
    // 13 is the open's code; the export never starts a job.
    EXPECT_EQ(api.FPrnError(), 13);
    EXPECT_EQ(ErrMsg(), W("Nie można otworzyć wskazanego Urządzenia - port nie znaleziony"));
    // Unset here, so later tests find no mapping for COM 46.
    unsetenv("FPRN_COM46");
}

// ---- invoices and the other jobs on the simulated printer ----

struct InvoiceCase {
    // Per case: type, link, nOptions, header flags, and the test's name.
    int type;
    Link link;
    int options;
    int flags;
    const char* name;
};

// Parameterized over InvoiceCase.
class ComboInvoices : public ComboServed, public ::testing::WithParamInterface<InvoiceCase> {};

// An invoice from the open to the end: the printer has it as the host gave it.
TEST_P(ComboInvoices, OpenAndEnd) {
    const InvoiceCase& c = GetParam();
    Load();
    FPrnConfig config = Serve(c.link, c.type);
    // nOptions is set after Serve, which leaves the link fields as it chose them.
    config.nOptions = c.options;
    const sim::ComboSimulator& printer = served.printer;
    const std::string buyer = "Firma Handlowa ABC Spolka z ograniczona odpowiedzialnoscia";
    const std::string rebuilt = buyer.substr(0, 40) + "\n" + buyer.substr(40) + "\n\n";
    FPrnBillHeader header{};
    header.nHeaderKind = 1;
    header.nHeaderFlags = c.flags;
    fprn_test::SetText(header.szBuyer[0], "FV 7/2024");
    fprn_test::SetText(header.szBuyer[1], "1234567890");
    fprn_test::SetText(header.szBuyer[2], buyer);
    fprn_test::SetText(header.szBuyer[3], W("ul. Długa 1, Kraków"));
    fprn_test::SetText(header.szBuyer[4], "2024-03-31, Przelew");
    fprn_test::SetText(header.szLine[5], "Anna Nowak");
    fprn_test::SetText(header.szLine[6], "Jan Kowalski");
    // 20 characters, padded with 20 spaces to 40 on 279.
    fprn_test::SetText(header.szText, "Dziekujemy za zakupy");
    FPrnItem line = Sale(W("Chleb żytni"), 23.0, 4.50, 2, "szt");
    ASSERT_EQ(Finish(api.FPrnOpenBill(&config, &line, 1, &header)), 0) << ErrMsg();
    FPrnBillTotals totals{};
    totals.dAmount[1] = 9.00;
    totals.dAmount[2] = 10.00;
    FPrnBillFooter footer{};
    ASSERT_EQ(Finish(api.FPrnEndBill(&config, &totals, &footer)), 0) << ErrMsg();

    const sim::ComboReceipt r = printer.LastReceipt();
    EXPECT_EQ(r.end, sim::ComboReceipt::End::Closed);
    EXPECT_EQ(printer.InvoicesClosed(), 1);
    EXPECT_EQ(r.total, 900);
    ASSERT_EQ(r.lines.size(), 1u);
    EXPECT_EQ(r.lines[0].name, W("Chleb żytni"));
    // An invoice carries no payment here.
    EXPECT_TRUE(r.payments.empty());
    ASSERT_TRUE(r.invoice.has_value());
    const sim::ComboInvoice& inv = *r.invoice;
    // compact is true for every type but 279.
    EXPECT_EQ(inv.compact, c.type != 279);
    if (c.type == 279) {
        EXPECT_EQ(inv.copy, "1");
        EXPECT_EQ(inv.number, "FV 7/2024");
        EXPECT_EQ(inv.nip, "1234567890");
        EXPECT_EQ(inv.buyer, rebuilt);
        EXPECT_EQ(inv.address, W("ul. Długa 1, Kraków"));
        EXPECT_THAT(inv.freeText, ElementsAre(W("Termin płatności: 2024-03-31") + std::string(12, ' '),
                                              W("Forma płatności: Przelew") + std::string(16, ' '),
                                              "Dziekujemy za zakupy" + std::string(20, ' ')));
    } else {
        EXPECT_EQ(inv.number, "FV 7/2024");
        EXPECT_EQ(inv.nip, "NIP:1234567890");
        EXPECT_EQ(inv.buyer, rebuilt + W("ul. Długa 1, Kraków"));
        EXPECT_EQ(inv.paymentDate, "2024-03-31");
        EXPECT_EQ(inv.paymentForm, "Przelew");
        EXPECT_EQ(inv.signatures, c.type == 242);
        EXPECT_EQ(inv.signature1, c.type == 242 ? "Jan Kowalski" : "");
        EXPECT_EQ(inv.signature2, c.type == 242 ? "Anna Nowak" : "");
        EXPECT_EQ(inv.commented, c.type == 263);
        EXPECT_EQ(inv.comment, c.type == 263 ? "Dziekujemy za zakupy" : "");
    }
    for (const sim::ComboFrame& f : printer.Frames()) EXPECT_EQ(f.code, 0u) << sim::DescribeFrame(f);
}

// One case per group of types, each on a different link.
const InvoiceCase kInvoiceCases[] = {
    {279, Link::TcpAddress, FPRN_OPTION_POSNET_COMBO, 1024, "Type279FreeTextByTcp"},
    {263, Link::DeviceName, 0, 1024, "Type263CommentByDeviceName"},
    {242, Link::ComNumber, 0, 2048, "Type242SignaturesByComNumber"},
};
// Each test's name is the case's name field.
INSTANTIATE_TEST_SUITE_P(Groups, ComboInvoices, ::testing::ValuesIn(kInvoiceCases),
                         [](const auto& param) { return std::string(param.param.name); });

// Reports, cash, the cashier, the clock, paper, footer info, the display, the voucher, status and
// VAT callbacks and the article check on one printer.
TEST_F(ComboServed, ServiceJobs) {
    Load();
    const FPrnConfig config = Serve(Link::ComNumber, 261);
    sim::ComboSimulator& printer = served.printer;
    // Clock, identity and unique number are set first; the status read later reports them back,
    // after Pgm 1 has moved the clock.
    printer.SetClock({2024, 3, 15, 10, 0});
    printer.SetIdentity("COMBO DF", "2.00");
    printer.SetUniqueNumber("ABC12345678");

    const auto report = [&](int kind, const char* from, const char* to, int nFrom, int nTo) {
        FPrnReportRequest r = fprn_test::Report(kind, from, to);
        r.nFrom = nFrom;
        r.nTo = nTo;
        return Finish(api.FPrnReport(&config, &r));
    };
    EXPECT_EQ(report(0, "15-03-24", "", 0, 0), 0) << ErrMsg();
    // Kind 1 with two dates also gives periodicrepbydates.
    EXPECT_EQ(report(1, "01-03-24", "14-03-24", 0, 0), 0) << ErrMsg();
    EXPECT_EQ(report(2, "", "", 1, 1), 0) << ErrMsg();
    EXPECT_EQ(report(9, "", "", 0, 0), 0) << ErrMsg();
    const std::vector<sim::ComboReport> reports = printer.Reports();
    ASSERT_EQ(reports.size(), 4u);
    EXPECT_EQ(reports[0].request, "dailyrep");
    EXPECT_EQ(reports[0].from, "2024-03-15");
    EXPECT_EQ(reports[1].request, "periodicrepbydates");
    EXPECT_EQ(reports[1].to, "2024-03-14");
    EXPECT_EQ(reports[2].request, "periodicrepbynumbers");
    EXPECT_EQ(reports[3].request, "cashstaterep");

    const auto noFisc = [&](int kind, double amount, const char* text1, const char* text3, const char* text) {
        FPrnNoFiscRequest r = fprn_test::NoFisc(kind, amount);
        fprn_test::SetText(r.szText1, text1);
        fprn_test::SetText(r.szText3, text3);
        fprn_test::SetText(r.szText, text);
        return Finish(api.FPrnPrintNoFisc(&config, &r));
    };
    EXPECT_EQ(noFisc(FPRN_NOFISC_CASH_IN, 100, "", "", ""), 0) << ErrMsg();
    EXPECT_EQ(noFisc(FPRN_NOFISC_CASH_OUT, 20.5, "", "", ""), 0) << ErrMsg();
    // Amounts in hundredths: 100 is 10000 and 20.5 is 2050; in is T for cash in and N for cash
    // out.
    const std::vector<sim::ComboCashOperation> cash = printer.CashOperations();
    ASSERT_EQ(cash.size(), 2u);
    EXPECT_EQ(cash[0].amount, 10000);
    EXPECT_EQ(cash[0].in, "T");
    EXPECT_EQ(cash[1].amount, 2050);
    EXPECT_EQ(cash[1].in, "N");
    EXPECT_EQ(noFisc(FPRN_NOFISC_CASHIER_LOGIN, 0, "Jan Kowalski", "7", ""), 0) << ErrMsg();
    EXPECT_TRUE(printer.Cashier().loggedIn);
    EXPECT_EQ(printer.Cashier().name, "Jan Kowalski");
    EXPECT_EQ(noFisc(FPRN_NOFISC_CASHIER_LOGOUT, 0, "Jan Kowalski", "7", ""), 0) << ErrMsg();
    EXPECT_FALSE(printer.Cashier().loggedIn);
    EXPECT_EQ(noFisc(FPRN_NOFISC_TOPUP_VOUCHER, 0, "", "",
                     "GSM;Operator;Nr 123;25.00;KOD;1234;2024-03-01 12:30:00;seria;abc"),
              0)
        << ErrMsg();
    const sim::ComboForm form = printer.LastForm();
    EXPECT_EQ(form.number, 200);
    EXPECT_EQ(form.header, 43);
    EXPECT_TRUE(form.ended);
    // 30 entries, as many as the formline requests the recorded voucher sent.
    EXPECT_EQ(form.entries.size(), 30u);
    EXPECT_EQ(printer.FormsEnded(), 1);

    const auto pgm = [&](int n, const char* text1, const char* text2, int value4, const char* line3,
                         const char* line4) {
        FPrnPgmData d{};
        fprn_test::SetText(d.szText1, text1);
        fprn_test::SetText(d.szText2, text2);
        d.nValue4 = value4;
        fprn_test::SetText(d.szLine[3], line3);
        fprn_test::SetText(d.szLine[4], line4);
        return Finish(api.FPrnPgm(&config, n, &d));
    };
    // Pgm 1 moves the clock to day 16 at 11:30; the status read below gives the same day and time.
    EXPECT_EQ(pgm(1, "16-03-24", "11:30", 0, "", ""), 0) << ErrMsg();
    const sim::ComboClock clock = printer.Clock();
    EXPECT_EQ(clock.day, 16);
    EXPECT_EQ(clock.hour, 11);
    EXPECT_EQ(clock.minute, 30);
    EXPECT_EQ(pgm(6, "", "", 3, "", ""), 0) << ErrMsg();
    EXPECT_EQ(printer.LinesFed(), 3);
    // Both lines are trimmed and joined with a newline.
    EXPECT_EQ(pgm(10, "", "", 0, " Dziekujemy ", "Zapraszamy"), 0) << ErrMsg();
    EXPECT_EQ(printer.FooterInfo(), "Dziekujemy\nZapraszamy");
    EXPECT_EQ(Finish(api.FPrnToDo(&config, 1)), 0) << ErrMsg();
    EXPECT_EQ(printer.DisplayCommands(), 1);

    static FPrnStatus status;
    // bn 17.9 is read as nValue[0] 17.
    printer.ReplaceValue("scnt", "bn", "17.9");
    ASSERT_EQ(Finish(api.FPrnReadStatus(&config, [](FPrnStatus* s, FPrnVatRates*) { status = *s; })), 0) << ErrMsg();
    EXPECT_STREQ(status.szModel, "COMBO DF 2.00");
    EXPECT_STREQ(status.szId[1], "ABC12345678");
    EXPECT_STREQ(status.szId[3], "16.03.24");
    EXPECT_STREQ(status.szId[4], "11:30");
    EXPECT_EQ(status.nValue[0], 17);

    // The printer knows Woda at slot 3; the check below does not involve it until the last step.
    printer.SetArticle("Woda", 3);
    FPrnPlu entries[] = {fprn_test::Plu("Chleb", 23.0), fprn_test::Plu("Mleko", 8.0)};
    ASSERT_EQ(Finish(api.FPrnCheckPLU(&config, entries, 2)), 0) << ErrMsg();
    EXPECT_EQ(entries[0].nSlot, 1);
    // Mleko at 8% is the second rate, slot 2.
    EXPECT_EQ(entries[1].nSlot, 2);
    EXPECT_TRUE(printer.LastArticleCheck().ended);
    EXPECT_EQ(printer.LastArticleCheck().lines.size(), 2u);
    for (const sim::ComboFrame& f : printer.Frames()) EXPECT_EQ(f.code, 0u) << sim::DescribeFrame(f);

    // A value the printer leaves out fails the status; an article it knows with another slot is
    // refused, and the check still ends.
    printer.ClearValueScripts();
    // ClearValueScripts drops the 17.9 replacement; with bn left out, the status fails.
    printer.LeaveOutValue("scnt", "bn");
    EXPECT_EQ(Finish(api.FPrnReadStatus(&config, [](FPrnStatus*, FPrnVatRates*) {})), FPRN_GENERIC_ERROR);
    FPrnPlu water[] = {fprn_test::Plu("Woda", 23.0)};
    // Woda at 23% would be slot 1, but the printer has it at 3, so its line is refused and the
    // check still ends.
    EXPECT_EQ(Finish(api.FPrnCheckPLU(&config, water, 1)), 0x430839);
    EXPECT_EQ(ErrMsg(), W("Błąd przypisania stawki"));
    EXPECT_TRUE(printer.LastArticleCheck().ended);
}

}  // namespace
