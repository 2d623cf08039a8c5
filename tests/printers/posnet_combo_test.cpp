// CFPrnCombo, the Posnet Combo protocol object, against a recording stand-in of the Combo library
// linked into this program: how it opens and keeps the device, runs a request and fails at each of
// its steps, encodes amounts, quantities and texts, builds the receipt's requests, reads the VAT
// pairs, and the text of every code, byte for byte in Windows-1250; and of the driver CCDF_FPRN its
// tables by device type and its pauses (on a test clock). The driver's receipts are tested through
// libnorrat's exports (tests/host/posnet_combo_host_test.cpp).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "printers/posnet-combo/cdf_fprn.h"
#include "printers/posnet-combo/fprn_combo.h"
#include "tests/printers/combo_test_support.h"
#include "tests/support/combo_fake.h"
#include "tests/support/fprn_builders.h"
#include "tests/support/test_clock.h"

using combo_fake::Calls;
using namespace combo_test;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

// Each test drives a CFPrnCombo through the recording Combo library and compares three things with
// exact expectations: the logged calls, the request texts from Requests(), and the wait times from
// Waits(). ComboFake_Fail makes a named library function return a code. A nullptr filter hits any
// request; otherwise the filter is a request name, or a name and parameter joined by '|', and a
// skip count lets that many matching calls through first. ComboFake_Value preloads response pairs
// under a request name. The fixture and OpenDevice both reset the log, so a test's log starts at
// its own first request, with handles d1 and r1. Looping tests close the device after each case,
// since a held device refuses another open.
class Combo : public ::testing::Test {
protected:
    // Runs before every TEST_F, so no test sees calls logged by an earlier one.
    Combo() { ComboFake_Reset(); }

    // An open device, the log emptied.
    void OpenDevice(int subType = 0) {
        // Open(3, ...) is the serial link on COM3 at 9600, as the first case of OpensEachLinkKind
        // shows. A failed ASSERT here returns only from this helper, not from the calling test;
        // gtest then marks the test failed.
        ASSERT_EQ(combo.Open(3, subType), 1);
        // Resetting after the open drops the four opening calls, so each test's expected log
        // begins with its own request.
        ComboFake_Reset();
    }

    // The object under test. gtest builds a new fixture for every TEST_F, so each test starts with
    // a device that has never been opened.
    CFPrnCombo combo;
};

// ---- the device ----

TEST_F(Combo, OpensEachLinkKind) {
    // One opener per case: a label for the trace, the call that opens, and the exact call log it
    // must produce.
    struct Case {
        const char* what;
        // A plain function pointer: the captureless lambdas in the table convert to it.
        int (*open)(CFPrnCombo&);
        std::vector<std::string> calls;
    };
    // The CreateDeviceHandle argument follows the link kind: 1 for serial, 2 for a device name, 3
    // for TCP. The debug level is always set before the parameters. TCP sends its host and its
    // port as two separate SetDeviceParam calls.
    const Case cases[] = {
        {"serial at 9600",
         [](CFPrnCombo& c) { return c.Open(3, 0); },
         {"CreateDeviceHandle(1)", "SetDebugLevel(h1,-1)", "SetDeviceParam(h1,0x20001,COM3,9600,8,N,1,H)",
          "OpenDevice(h1)"}},
        {"serial at a speed",
         [](CFPrnCombo& c) { return c.OpenSerial(12, 115200, 2); },
         {"CreateDeviceHandle(1)", "SetDebugLevel(h1,-1)", "SetDeviceParam(h1,0x20001,COM12,115200,8,N,1,H)",
          "OpenDevice(h1)"}},
        {"device name",
         [](CFPrnCombo& c) { return c.OpenUsb("/dev/ttyACM0", 2); },
         {"CreateDeviceHandle(2)", "SetDebugLevel(h1,-1)", "SetDeviceParam(h1,0x20007,/dev/ttyACM0)",
          "OpenDevice(h1)"}},
        {"TCP by host text",
         [](CFPrnCombo& c) { return c.OpenTcpHost("localhost", 6666, 3); },
         {"CreateDeviceHandle(3)", "SetDebugLevel(h1,-1)", "SetDeviceParam(h1,0x20005,localhost)",
          "SetDeviceParam(h1,0x20006,6666)", "OpenDevice(h1)"}},
    };
    // A fresh CFPrnCombo per case, because an object that already holds a device fails a second
    // open with -4 (see DeviceHeldUntilClosed).
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ComboFake_Reset();
        CFPrnCombo fresh;
        ASSERT_EQ(c.open(fresh), 1);
        EXPECT_EQ(Calls(), c.calls);
        // A successful open leaves the error code at 0 and keeps the device.
        EXPECT_EQ(fresh.m_nError, 0);
        EXPECT_TRUE(fresh.HasDevice());
    }
    ComboFake_Reset();
    // OpenTcp takes an IPv4 address as a 32-bit number. The expected text writes its four bytes,
    // highest first, as the dotted parts; the top byte 0xC0 becomes the first part, 192.
    ASSERT_EQ(combo.OpenTcp(0xC0A80A05, 6666, 3), 1);
    EXPECT_THAT(Calls(),
                ElementsAre("CreateDeviceHandle(3)", "SetDebugLevel(h1,-1)", "SetDeviceParam(h1,0x20005,192.168.10.5)",
                            "SetDeviceParam(h1,0x20006,6666)", "OpenDevice(h1)"));
    // The literal exceeds INT_MAX and so is unsigned; it is cast to compare with the int field.
    // For TCP the field holds the address, not a port number.
    EXPECT_EQ(combo.m_nPort, static_cast<int>(0xC0A80A05));
    // The last argument of every opener is stored as the sub type.
    EXPECT_EQ(combo.m_nSubType, 3);
}

TEST_F(Combo, FailedOpens) {
    // No handle: error 0, nothing more.
    ComboFake_Fail("CreateDeviceHandle", nullptr, 1, 0, 1);
    // The code given to the failing CreateDeviceHandle is never read. The error stays 0 and
    // GetError is not called, so the log holds the single call.
    EXPECT_EQ(combo.Open(3, 0), 0);
    EXPECT_EQ(combo.m_nError, 0);
    EXPECT_THAT(Calls(), ElementsAre("CreateDeviceHandle(1)"));
    // Code 0 has no failure text of its own; its text is the fixed title line checked here.
    EXPECT_EQ(CFPrnCombo::ErrorText(combo.m_nError), W("System kas fiskalnych - Tovaq v1.0"));

    // No printer: the library's code of the failed open.
    ComboFake_Reset();
    // Every call succeeds up to OpenDevice, which fails with 13.
    ComboFake_Fail("OpenDevice", nullptr, 13, 0, 1);
    EXPECT_EQ(combo.OpenUsb("/dev/none", 2), 0);
    // The stored code is fetched with GetError, the last logged call, after the failed open.
    EXPECT_EQ(combo.m_nError, 13);
    EXPECT_EQ(Calls().back(), "GetError(0)");
    // After a failed open no device is kept, so a later open is not refused with -4.
    EXPECT_FALSE(combo.HasDevice());

    // Numbers out of range are not sent.
    ComboFake_Reset();
    // A negative port number and a negative speed are refused before any library call.
    EXPECT_EQ(combo.OpenSerial(-1, 9600, 0), 0);
    EXPECT_EQ(combo.OpenSerial(1, -9600, 0), 0);
    // 65536 is one past the largest TCP port. It is refused, as is -1 for the host-name form, and
    // the error stays 0.
    EXPECT_EQ(combo.OpenTcp(0x7F000001, 65536, 3), 0);
    EXPECT_EQ(combo.OpenTcpHost("localhost", -1, 3), 0);
    EXPECT_EQ(combo.m_nError, 0);
    EXPECT_TRUE(Calls().empty());

    // An unknown link kind: nothing after the debug level.
    ComboFake_Reset();
    // Link kind 4 is still passed to CreateDeviceHandle, and the debug level is set. The opener
    // then stops without setting parameters or opening, and returns 0 with error 0.
    EXPECT_EQ(combo.OpenDevice(4, 0, "x", "1"), 0);
    EXPECT_EQ(combo.m_nError, 0);
    EXPECT_THAT(Calls(), ElementsAre("CreateDeviceHandle(4)", "SetDebugLevel(h1,-1)"));
}

// The receipt keeps its device: a second open fails with -4 and calls nothing; Close forgets the
// device, so that a re-attach then fails with -3 and nothing runs on a closed device.
TEST_F(Combo, DeviceHeldUntilClosed) {
    // Sub type 2, so the refused open below can be seen to leave it unchanged.
    ASSERT_EQ(combo.Open(3, 2), 1);
    ComboFake_Reset();
    // Refused with -4 before any call: the log stays empty and the sub type stays 2.
    EXPECT_EQ(combo.OpenTcpHost("other", 1, 3), 0);
    EXPECT_EQ(combo.m_nError, -4);
    EXPECT_EQ(combo.m_nSubType, 2);
    EXPECT_TRUE(Calls().empty());

    // On a held device, Reattach only replaces the sub type and clears the error; it calls nothing
    // in the library.
    EXPECT_EQ(combo.Reattach(3, 3), 1);
    EXPECT_EQ(combo.m_nSubType, 3);
    EXPECT_EQ(combo.m_nError, 0);
    EXPECT_TRUE(Calls().empty());

    // A request runs on the held device, so there is something for Close to release.
    EXPECT_EQ(combo.SendRequest("opendrwr"), 1);
    // Close ends with CloseDevice on d1 and clears the request handle, so no later call reaches a
    // released request.
    EXPECT_EQ(combo.Close(), 1);
    EXPECT_EQ(Calls().back(), "CloseDevice(d1)");
    EXPECT_EQ(combo.m_hRequest, nullptr);
    ComboFake_Reset();
    // A second Close on a closed object still returns 1 and logs nothing.
    EXPECT_EQ(combo.Close(), 1);
    // With the device forgotten, Reattach has nothing to attach to and fails with -3.
    EXPECT_EQ(combo.Reattach(3, 3), 0);
    EXPECT_EQ(combo.m_nError, -3);
    EXPECT_TRUE(Calls().empty());
}

TEST_F(Combo, IsModelBySubType) {
    // Rows are sub types 0 to 4; columns are IsModel(2), IsModel(3) and IsModel(4). Sub type 3
    // answers true to both 2 and 3. Sub types 0 and 1 match no model.
    const bool expected[5][3] = {// IsModel(2), IsModel(3), IsModel(4)
                                 {false, false, false},
                                 {false, false, false},
                                 {true, false, false},
                                 {true, true, false},
                                 {false, false, true}};
    for (int subType = 0; subType < 5; ++subType) {
        // IsModel reads only the field, so no device is opened.
        combo.m_nSubType = subType;
        EXPECT_EQ(combo.IsModel(2), expected[subType][0]) << subType;
        EXPECT_EQ(combo.IsModel(3), expected[subType][1]) << subType;
        EXPECT_EQ(combo.IsModel(4), expected[subType][2]) << subType;
        // Models 0 and 1 are false for every sub type.
        EXPECT_FALSE(combo.IsModel(1));
        EXPECT_FALSE(combo.IsModel(0));
    }
}

// ---- one request ----

// Each step that fails: its code (0 when the request could not be created), and the request
// destroyed after a failed push or post but not after a wait or status.
TEST_F(Combo, FailureAtEachRequestStep) {
    struct Case {
        const char* function;
        // The number of matching calls let through before the failure. With skip 1, the first push
        // succeeds and the second returns 0x10007.
        int skip;
        // The code the failing call returns. It is expected in m_nError for every step after
        // creation.
        int code;
        std::vector<std::string> calls;
    };
    // CreateRequestEx logs the device, the request name and the parameter text as given, "fn,200".
    const std::string create = "CreateRequestEx(d1,formline,fn,200)";
    // Each case's log is the one before it plus one step, so each shows exactly where the request
    // stops. PostRequest logs argument 0, and the wait uses the default 5000 ms.
    const Case cases[] = {
        {"CreateRequestEx", 0, 1, {create}},
        {"PushRequestParam", 0, 0x10002, {create, "PushRequestParam(r1,s1,a)", "DestroyRequest(r1)"}},
        {"PushRequestParam",
         1,
         0x10007,
         {create, "PushRequestParam(r1,s1,a)", "PushRequestParam(r1,s2,b)", "DestroyRequest(r1)"}},
        {"PostRequest",
         0,
         8,
         {create, "PushRequestParam(r1,s1,a)", "PushRequestParam(r1,s2,b)", "PostRequest(r1,0)", "DestroyRequest(r1)"}},
        {"WaitForRequestCompleted",
         0,
         0x10003,
         {create, "PushRequestParam(r1,s1,a)", "PushRequestParam(r1,s2,b)", "PostRequest(r1,0)",
          "WaitForRequestCompleted(r1,5000)"}},
        {"GetRequestStatus",
         0,
         0x4302CD,
         {create, "PushRequestParam(r1,s1,a)", "PushRequestParam(r1,s2,b)", "PostRequest(r1,0)",
          "WaitForRequestCompleted(r1,5000)", "GetRequestStatus(r1)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.function) + " " + std::to_string(c.skip));
        // A new open for each case; the Close at the end of the loop makes it possible.
        OpenDevice();
        // The count of 1 limits the failure to one call.
        ComboFake_Fail(c.function, nullptr, c.code, c.skip, 1);
        // Two name/value pairs are pushed after the request is created: s1=a, then s2=b.
        EXPECT_EQ(combo.SendRequestParams("formline", "fn,200", "s1", "a", "s2", "b"), 0);
        // When creation fails, the library's code (1 here) is not kept.
        EXPECT_EQ(combo.m_nError, std::string(c.function) == "CreateRequestEx" ? 0 : c.code);
        EXPECT_EQ(Calls(), c.calls);
        // Without this Close, the next case's OpenDevice would be refused with -4.
        combo.Close();
    }
}

TEST_F(Combo, RequestForms) {
    OpenDevice();
    // Without parameters.
    EXPECT_EQ(combo.SendRequest("prncancel"), 1);
    // Request() expands one create call into the whole expected log of a request with no pushed
    // parameters.
    EXPECT_EQ(Calls(), Request("CreateRequest(d1,prncancel)"));

    // A time-out of 0 waits 5000 ms; another its own.
    ComboFake_Reset();
    // Both calls succeed. Only their wait times differ: 0 becomes 5000, and 300000 is passed
    // unchanged.
    EXPECT_EQ(combo.SendRequestEx("trend", "to,100", 0), 1);
    EXPECT_EQ(combo.SendRequestEx("trend", "to,100", 300000), 1);
    EXPECT_THAT(Waits(), ElementsAre(5000, 300000));

    // A pushed parameter with an empty name is not pushed; the request still goes.
    ComboFake_Reset();
    // The empty name drops only the push; the parameter text "lb,T" still goes with the create
    // call.
    EXPECT_EQ(combo.SendRequestParam("ftrinfoset", "lb,T", "", "text"), 1);
    EXPECT_EQ(Calls(), Request("CreateRequestEx(d1,ftrinfoset,lb,T)"));

    // Names cut to 31 bytes, parameter texts to 511, pushed names to 15 and values to 511; pushed
    // values pass every byte but NUL unchanged.
    ComboFake_Reset();
    // Lengths chosen above each limit: 40 > 31, 600 > 511, 20 > 15 and 600 > 511. The expectations
    // take the first 31, 511, 15 and 511 bytes.
    const std::string name40(40, 'n'), params600(600, 'p'), pushName(20, 'q'), pushValue(600, 'v');
    EXPECT_EQ(combo.SendRequestParam(name40.c_str(), params600.c_str(), pushName.c_str(), pushValue.c_str()), 1);
    EXPECT_EQ(Calls()[0], "CreateRequestEx(d1," + name40.substr(0, 31) + "," + params600.substr(0, 511) + ")");
    EXPECT_EQ(Calls()[1], "PushRequestParam(r1," + pushName.substr(0, 15) + "," + pushValue.substr(0, 511) + ")");
    ComboFake_Reset();
    // A line feed, a comma, a byte below 0x20 and a byte above 0x7F all reach the library
    // unchanged, unlike sale-line texts (see SaleLineVariants).
    EXPECT_EQ(combo.SendRequestParam("trfvcomment", "", "nc", "a\nb,\x01\xb9"), 1);
    EXPECT_EQ(Calls()[1], "PushRequestParam(r1,nc,a\nb,\x01\xb9)");
}

TEST_F(Combo, ResponseValues) {
    OpenDevice();
    // Preloads the pair da under the request name rtcget, for ReadValue to find after the request
    // completes.
    ComboFake_Value("rtcget", "da", "2024-02-01,09:05");
    ASSERT_EQ(combo.SendRequest("rtcget"), 1);
    CChrArr value;
    // ReadValue asks GetResponseValue for the key with a 250-byte buffer.
    EXPECT_EQ(combo.ReadValue("da", value), 1);
    EXPECT_EQ(S(value), "2024-02-01,09:05");
    EXPECT_EQ(Calls().back(), "GetResponseValue(r1,da,250)");
    // A key the response lacks returns 0, sets no error code and empties the output.
    EXPECT_EQ(combo.ReadValue("xx", value), 0);
    EXPECT_EQ(combo.m_nError, 0);
    EXPECT_TRUE(value.IsEmpty());
}

// ---- encodings ----

TEST(ComboEncodings, Hundredths) {
    // NaN can't go through the bounds checks as a number, so it is one of the refused inputs.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        double amount;
        // On refusal, the output text is not checked.
        const char* text;  // nullptr: refused
    } cases[] = {{12.50, "1250"},
                 {0.07, "7"},
                 {0, "0"},
                 {1.999, "200"},
                 {0.004, "0"},
                 {10.0, "1000"},
                 {42949672.95, "4294967295"},
                 {42949672.96, nullptr},
                 {-0.01, nullptr},
                 {-1000, nullptr},
                 {nan, nullptr},
                 {1e300, nullptr}};
    for (const auto& c : cases) {
        // The output starts as "x", so a result that failed to overwrite it would show.
        CChrArr out("x");
        const bool ok = CFPrnCombo::Hundredths(c.amount, out);
        EXPECT_EQ(ok, c.text != nullptr) << c.amount;
        if (c.text) {
            EXPECT_EQ(S(out), c.text) << c.amount;
        }
    }
}

TEST(ComboEncodings, QuantityAndPaddedNumbers) {
    const struct {
        double quantity;
        bool withPoint;
        const char* text;
    } cases[] = {{3, false, "3"},           {3, true, "3.0"},      {2, true, "2.0"},        {0.5, false, "0.5"},
                 {0.5, true, "0.5"},        {1.25, false, "1.25"}, {1.234, false, "1.234"}, {12.5, false, "12.5"},
                 {0.0001, false, "0.0001"}, {10, false, "10"},     {1000, true, "1000.0"},  {1.2345, false, "1.2345"}};
    for (const auto& c : cases) EXPECT_EQ(S(CFPrnCombo::Quantity(c.quantity, c.withPoint)), c.text) << c.quantity;
    // ZeroPadded pads on the left with zeros to the width: 3 at width 3 gives "003". A value as
    // wide as the width, such as 35 at width 2, is unchanged.
    EXPECT_EQ(S(CFPrnCombo::ZeroPadded(0, 2)), "00");
    EXPECT_EQ(S(CFPrnCombo::ZeroPadded(3, 3)), "003");
    EXPECT_EQ(S(CFPrnCombo::ZeroPadded(35, 2)), "35");
}

TEST(ComboEncodings, TakeLineAndControlBytes) {
    const struct {
        const char* text;
        const char* line;
        const char* rest;
    } cases[] = {{"one", "one", ""}, {"one\ntwo", "one", "two"}, {"one\n", "one", ""}, {"\ntwo", "", "two"}};
    for (const auto& c : cases) {
        CChrArr text(c.text);
        EXPECT_EQ(S(CFPrnCombo::TakeLine(text)), c.line) << c.text;
        EXPECT_EQ(S(text), c.rest) << c.text;
    }
    // Bytes below 0x20 (line feed, carriage return, 0x1f) become spaces; 0x7F and bytes above it
    // are kept.
    EXPECT_EQ(S(CFPrnCombo::BlankControlBytes("a\nb\rc\x1f\xb9\x7f")), "a b c \xb9\x7f");
    CChrArr fields("a;b;");
    // TakeUntilByte removes its separator with the field, so the trailing ';' leaves nothing
    // behind.
    EXPECT_EQ(S(TakeUntilByte(fields, ';')), "a");
    EXPECT_EQ(S(TakeUntilByte(fields, ';')), "b");
    EXPECT_TRUE(fields.IsEmpty());
}

// ---- the receipt's requests ----

TEST_F(Combo, SaleLineVariants) {
    using Send = int (*)(CFPrnCombo&);
    const struct {
        const char* what;
        Send send;
        // nullptr means the send is refused before any library call.
        const char* params;  // nullptr: nothing sent
        int error;
    } cases[] = {
        {"plain, slot 1", [](CFPrnCombo& c) { return c.SellLine("Chleb", 1, 3.5, 2, "szt", 0, false); },
         "na,Chleb\nvt,0\npr,350\nil,2\njm,szt", 0},
        {"slot 7, whole quantity with flag, voided",
         [](CFPrnCombo& c) { return c.SellLine("Mleko", 7, 2.99, 2, "l", 1, true); },
         "na,Mleko\nvt,6\npr,299\nst,T\nil,2.0\njm,l", 0},
        {"comma, line feed and a long name; unit cut to 4",
         [](CFPrnCombo& c) {
             // The comma becomes '.', the line feed a space. The name is cut at 40 bytes: the 13
             // bytes up to and including the space after the quoted word, then 27 characters of
             // the tail. The unit "kilogram" keeps its first 4 bytes.
             return c.SellLine("Ser, \"gouda\"\n123456789012345678901234567890ABCDEFGHIJ", 2, 0.5, 0.25, "kilogram", 1,
                               false);
         },
         "na,Ser. \"gouda\" 123456789012345678901234567\nvt,1\npr,50\nil,0.25\njm,kilo", 0},
        {"slot 8", [](CFPrnCombo& c) { return c.SellLine("X", 8, 1, 1, "", 0, false); }, nullptr, 103},
        {"slot 0", [](CFPrnCombo& c) { return c.SellLine("X", 0, 1, 1, "", 0, false); }, nullptr, 103},
        {"negative price", [](CFPrnCombo& c) { return c.SellLine("X", 1, -1, 1, "", 0, false); }, nullptr, 0},
        {"discounted: amount, digit unit marked",
         [](CFPrnCombo& c) { return c.SellLineDiscounted("Cukier", 1, 9.99, 1, "10kg", 0, false, 1, 1.01); },
         "na,Cukier\nvt,0\npr,999\nil,1\njm,x10k\nrd,T\nrw,101", 0},
        {"discounted: percentage",
         [](CFPrnCombo& c) { return c.SellLineDiscounted("A", 1, 1, 1, "", 0, false, 2, 10); },
         "na,A\nvt,0\npr,100\nil,1\njm,\nrd,T\nrp,1000", 0},
        {"discounted: markup amount, zero value still sent",
         [](CFPrnCombo& c) { return c.SellLineDiscounted("A", 1, 1, 1, "", 0, false, 3, 0); },
         "na,A\nvt,0\npr,100\nil,1\njm,\nrd,N\nrw,0", 0},
        {"discounted: markup percentage",
         [](CFPrnCombo& c) { return c.SellLineDiscounted("A", 1, 1, 1, "5", 0, false, 4, 2.5); },
         "na,A\nvt,0\npr,100\nil,1\njm,x5\nrd,N\nrp,250", 0},
        {"discounted: kind 0 sends no discount",
         [](CFPrnCombo& c) { return c.SellLineDiscounted("A", 1, 1, 1, "kg", 0, false, 0, 5); },
         "na,A\nvt,0\npr,100\nil,1\njm,kg", 0},
        {"discounted: a negative value is refused",
         [](CFPrnCombo& c) { return c.SellLineDiscounted("A", 1, 1, 1, "", 0, false, 1, -0.5); }, nullptr, 0},
        {"described: description with commas and control bytes",
         [](CFPrnCombo& c) {
             // The outer spaces are trimmed, the comma becomes '.', and the carriage return and
             // line feed become two spaces. The result goes last, as op. Slot 3 → vt,2, and kind 2
             // with 10 → rd,T and rp,1000.
             return c.SellLineDescribed("A", "  opis, dwa\r\nlinie  ", 3, 1, 1.5, "szt", 1, 2, 10, false);
         },
         "na,A\nvt,2\npr,100\nil,1.5\njm,szt\nrd,T\nrp,1000\nop,opis. dwa  linie", 0},
        {"described: zero discount and no description",
         [](CFPrnCombo& c) { return c.SellLineDescribed("A", "", 3, 1, 1, "1", 0, 2, 0, true); },
         "na,A\nvt,2\npr,100\nst,T\nil,1\njm,x1", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        OpenDevice();
        // The send returns 1 exactly when a request is expected.
        EXPECT_EQ(c.send(combo), c.params ? 1 : 0);
        EXPECT_EQ(combo.m_nError, c.error);
        if (c.params) {
            // Requests() writes each request as its name, a colon and its parameter text; the sale
            // line is trline.
            EXPECT_THAT(Requests(), ElementsAre(std::string("trline:") + c.params));
        } else {
            // A refused send leaves the log empty, not just without a request.
            EXPECT_TRUE(Calls().empty());
        }
        combo.Close();
    }
}

TEST_F(Combo, PackagingAndFixedRequests) {
    OpenDevice();
    // The quantity always carries a point (1 → "1.0"). The two flags become ne and st as T or F,
    // and the third argument is sent as wa in hundredths.
    EXPECT_EQ(combo.PackagingLine(0.5, 1, 0, true, false), 1);
    EXPECT_EQ(combo.PackagingLine(0.5, 2.5, 0, false, true), 1);
    // The deposit request carries only pr, in hundredths: 1.2 → 120.
    EXPECT_EQ(combo.PackagingDeposit(1.2), 1);
    // PackagingReturn(3, 1, 3) gives pr,300, il,1.0 and wa,300, with ne,T and no st field.
    EXPECT_EQ(combo.PackagingReturn(3, 1, 3), 1);
    EXPECT_EQ(combo.BeginReceipt(), 1);
    EXPECT_EQ(combo.CancelReceipt(), 1);
    EXPECT_EQ(combo.OpenDrawer(), 1);
    // The line feed becomes a space and the outer spaces are dropped. 29 bytes are kept: "12345",
    // a space, and 23 of the following digits.
    EXPECT_EQ(combo.SetFooterBarcode(" 12345\n6789012345678901234567890123 "), 1);
    // The footer id is zero-padded to two digits. The text is cut at 40 bytes: "Kod: " and 35
    // digits.
    EXPECT_EQ(combo.FooterLine(0, "Kod: 1234567890123456789012345678901234567890"), 1);
    // The outer spaces are trimmed and 20 bytes are kept: the dashed number, a space and six more
    // digits.
    EXPECT_EQ(combo.SendBuyerNip("  123-456-78-90 12345678901234 "), 1);
    // A negative deposit is refused. It adds no request and no wait, as the ten entries below
    // show.
    EXPECT_EQ(combo.PackagingDeposit(-1), 0);
    EXPECT_THAT(
        Requests(),
        ElementsAre("trpack:ne,T\nst,F\npr,50\nil,1.0\nwa,0", "trpack:ne,F\nst,T\npr,50\nil,2.5\nwa,0", "trpack:pr,120",
                    "trpack:ne,T\npr,300\nil,1.0\nwa,300", "trinit:bm,0",
                    "prncancel:", "opendrwr:", "ftrcfg:bc,12345 67890123456789012345678",
                    "trftrln:id,00\nna,Kod: 12345678901234567890123456789012345", "trnipset:ni,123-456-78-90 123456"));
    // Ten requests and ten waits of the default 5000 ms, one per sent request.
    EXPECT_THAT(Waits(), ElementsAre(5000, 5000, 5000, 5000, 5000, 5000, 5000, 5000, 5000, 5000));
}

TEST(ComboPayments, KindOfName) {
    const struct {
        const char* utf8;
        ComboPaymentKind kind;
    } cases[] = {
        {"gotówka", COMBO_PAY_CASH},
        {"Gotówka", COMBO_PAY_CASH},
        {"GOTÓWKA", COMBO_PAY_OTHER},
        {"Karta kredytowa", COMBO_PAY_CARD},
        {"karta płatnicza", COMBO_PAY_CARD},
        {"Moja KARTA", COMBO_PAY_CARD},
        {"Czek", COMBO_PAY_CHEQUE},
        {"Bon towarowy", COMBO_PAY_COUPON},
        {"pobranie", COMBO_PAY_OTHER},
        {"Zaliczenie pocztowe", COMBO_PAY_OTHER},
        {"przedpłata", COMBO_PAY_OTHER},
        {"Barter", COMBO_PAY_OTHER},
        {"Inna", COMBO_PAY_OTHER},
        {"Kredyt gotówkowy", COMBO_PAY_CREDIT},
        {"Sprzedaż ratalna", COMBO_PAY_CREDIT},
        {"kredyt kupiecki", COMBO_PAY_CREDIT},
        {"Przelew", COMBO_PAY_OTHER},
        {"Voucher", COMBO_PAY_VOUCHER},
        {"xy", COMBO_PAY_CASH},
        {"", COMBO_PAY_CASH},
        {"abc", COMBO_PAY_OTHER},
        {"bonus karta", COMBO_PAY_CARD},
    };
    // W() turns each UTF-8 name into Windows-1250 bytes before the lookup. The expected kinds
    // include card for any name containing karta in either case, but other for the capitalised
    // cash name. The empty name and "xy" give cash, while "abc" gives other.
    for (const auto& c : cases) EXPECT_EQ(CFPrnCombo::PaymentKindOf(W(c.utf8).c_str()), c.kind) << c.utf8;
    // Indexed by kind from 0 to 8. Kinds 4 and 8 share digit '6'. The payment requests confirm the
    // digits: cash sends ty,0, card ty,2, the coupon ty,4 and the other kind ty,6.
    const char digits[] = {'0', '2', '3', '4', '6', '5', '8', '7', '6'};
    for (int kind = 0; kind < 9; ++kind) EXPECT_EQ(CFPrnCombo::PaymentDigit(kind), digits[kind]) << kind;
}

TEST_F(Combo, PaymentRequests) {
    OpenDevice();
    // Amounts in hundredths: 10 → wa,1000.
    EXPECT_EQ(combo.Payment(COMBO_PAY_CASH, 10), 1);
    EXPECT_EQ(combo.NamedPayment(COMBO_PAY_OTHER, 1.5, "Przelew"), 1);
    // The name is cut at the first line feed and at 24 bytes, "Przelew bankowy na konto".
    EXPECT_EQ(combo.NamedPayment(COMBO_PAY_OTHER, 1.5, "Przelew bankowy na konto firmy\nX"), 1);
    // An empty name sends no na field.
    EXPECT_EQ(combo.NamedPayment(COMBO_PAY_OTHER, 2, ""), 1);
    // Only the other kind carries a name: the coupon's "Bon" is not sent.
    EXPECT_EQ(combo.NamedPayment(COMBO_PAY_COUPON, 2, "Bon"), 1);
    // A negative amount is refused with no request and error 0.
    EXPECT_EQ(combo.Payment(COMBO_PAY_CARD, -5), 0);
    EXPECT_EQ(combo.m_nError, 0);
    EXPECT_THAT(Requests(), ElementsAre("trpayment:ty,0\nwa,1000", "trpayment:ty,6\nwa,150\nna,Przelew",
                                        "trpayment:ty,6\nwa,150\nna,Przelew bankowy na konto", "trpayment:ty,6\nwa,200",
                                        "trpayment:ty,4\nwa,200"));
}

// Receipt ends: the payments in their order, "to", "op", "om", "fp" and "fe", and the footer lines.
TEST_F(Combo, ReceiptEnds) {
    const struct {
        const char* what;
        // The first field is the receipt total, sent as to. The next six are amounts by payment
        // kind, and the last two become op and om.
        ComboEndData data;
        const char* other;
        const char* code;
        std::vector<std::string> requests;
    } cases[] = {
        {"cash only", {10, 20, 0, 0, 0, 0, 0, 0, 0}, "", "", {"trpayment:ty,0\nwa,2000", "trend:to,1000\nfp,2000"}},
        {"every fixed kind and a named one, deposits, a code",
         {100, 1, 2, 3, 4, 5, 6, 0.5, 0.25},
         "Przelew",
         "ABC",
         {"trpayment:ty,0\nwa,100", "trpayment:ty,2\nwa,200", "trpayment:ty,3\nwa,300", "trpayment:ty,4\nwa,400",
          "trpayment:ty,5\nwa,500", "trpayment:ty,6\nwa,600\nna,Przelew", "trend:to,10000\nop,50\nom,25\nfp,2100\nfe,N",
          "trftrln:id,00\nna,ABC", "trftrend:"}},
        {"nothing paid", {0, 0, 0, 0, 0, 0, 0, 0, 0}, "", "", {"trend:to,0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        OpenDevice();
        // Zeroed, so the fields not filled below stay empty strings.
        ComboEndTexts texts{};
        // snprintf copies into the fixed arrays with a terminating NUL, cutting anything too long.
        std::snprintf(texts.szOtherName, sizeof texts.szOtherName, "%s", c.other);
        std::snprintf(texts.szCode, sizeof texts.szCode, "%s", c.code);
        ASSERT_EQ(combo.EndReceipt(c.data, texts), 1);
        // The footer lines are requests of their own, so they follow the end in the log.
        ASSERT_EQ(combo.PrintFooterLines(c.data, texts), 1);
        EXPECT_EQ(Requests(), c.requests);
        combo.Close();
    }
}

// An invoice's end: the total alone, 10 s, and no footer line of a tax number after it.
TEST_F(Combo, InvoiceEnd) {
    // The invoice test opens on sub type 3.
    OpenDevice(3);
    // A pending tax-number line is set directly, so the test can show that an invoice end does not
    // print it.
    combo.m_bNipLinePending = true;
    combo.m_strNipLine = "NIP 1234567890";
    // Total 123.45 → to,12345. Although 100 is paid and both deposits are set, none of them
    // reaches the request.
    const ComboEndData data{123.45, 100, 0, 0, 0, 0, 0, 1, 1};
    ASSERT_EQ(combo.EndInvoice(data, ComboEndTexts{}), 1);
    EXPECT_EQ(combo.PrintFooterLines(data, ComboEndTexts{}), 1);
    EXPECT_THAT(Requests(), ElementsAre("trend:to,12345"));
    // One wait, 10000 ms, for the invoice end, instead of the default 5000.
    EXPECT_THAT(Waits(), ElementsAre(10000));
}

TEST_F(Combo, FailedPaymentSendsNoEnd) {
    OpenDevice();
    // The filter matches only the payment request whose parameters include ty,2, so the cash
    // payment before it succeeds.
    ComboFake_Fail("GetRequestStatus", "trpayment|ty,2", 0x4307A1, 0, 1);
    // Cash 5 and card 5 against a total of 10: cash goes first as wa,500, then the card fails.
    const ComboEndData data{10, 5, 5, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(combo.EndReceipt(data, ComboEndTexts{}), 0);
    // The code of the failed payment's status is kept, and no trend request follows.
    EXPECT_EQ(combo.m_nError, 0x4307A1);
    EXPECT_THAT(Requests(), ElementsAre("trpayment:ty,0\nwa,500", "trpayment:ty,2\nwa,500"));
}

TEST_F(Combo, PaymentsOfTheBlock) {
    OpenDevice();
    FPrnPayment payments[4]{};
    const struct {
        const char* utf8;
        double amount;
    } given[] = {{"Karta", 12.5}, {"Gotówka", 0}, {"Przelew", 3}, {"Bon", 1}};
    for (int i = 0; i < 4; ++i) {
        // The descriptions are stored in Windows-1250, so the kind lookup sees the same bytes as
        // in KindOfName.
        std::snprintf(payments[i].szDesc, sizeof payments[i].szDesc, "%s", W(given[i].utf8).c_str());
        payments[i].dAmount = given[i].amount;
    }
    // The data's own payment amounts (99 and 99) are not sent: the block replaces them. Only its
    // first field, 16.5, is used, as to,1650.
    const ComboEndData data{16.5, 99, 99, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(combo.EndReceiptWithPayments(data, ComboEndTexts{}, payments, 4), 1);
    // The zero cash amount is skipped. fp = 12.5 + 3 + 1 = 16.5 → 1650. The named other payment
    // carries its name; the coupon does not.
    EXPECT_THAT(Requests(), ElementsAre("trpayment:ty,2\nwa,1250", "trpayment:ty,6\nwa,300\nna,Przelew",
                                        "trpayment:ty,4\nwa,100", "trend:to,1650\nfp,1650"));
}

// A card on a type-284 printer waits up to 300 s; refused with 0x4307AA it counts as done, and the
// end cancels the receipt instead and fails with that code. Any later payment clears both flags.
TEST_F(Combo, CardPaymentOnType284) {
    const struct {
        const char* what;
        bool refused;
        bool cashAfter;
        int result;
        int error;
        std::vector<std::string> requests;
        std::vector<int> waits;
    } cases[] = {
        {"accepted", false, false, 1, 0, {"trpayment:ty,2\nwa,1000", "trend:to,1000\nfp,1000"}, {300000, 300000}},
        {"refused", true, false, 0, 0x4307AA, {"trpayment:ty,2\nwa,1000", "prncancel:"}, {300000, 5000}},
        {"refused, then cash",
         true,
         true,
         1,
         0,
         {"trpayment:ty,2\nwa,1000", "trpayment:ty,0\nwa,500", "trend:to,1000\nfp,1500"},
         {300000, 5000, 5000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        OpenDevice(3);
        // Set directly, since only the flag matters here, not how the driver would set it.
        combo.m_bType284 = true;
        // The refusal hits only the card payment (ty,2). The prncancel of the refused case is not
        // a payment and is unaffected.
        if (c.refused) ComboFake_Fail("GetRequestStatus", "trpayment|ty,2", 0x4307AA, 0, 1);
        FPrnPayment payments[2]{};
        int count = 0;
        // A plain ASCII description is enough to give the card kind.
        std::snprintf(payments[count].szDesc, 64, "karta");
        payments[count++].dAmount = 10;
        if (c.cashAfter) {
            // Cash after the card is given in Windows-1250, like the block descriptions.
            std::snprintf(payments[count].szDesc, 64, "%s", W("gotówka").c_str());
            payments[count++].dAmount = 5;
        }
        // The total of 10 is covered by the card alone. In the third case the refused card still
        // counts, so fp = 10 + 5 → 1500.
        const ComboEndData data{10, 0, 0, 0, 0, 0, 0, 0, 0};
        EXPECT_EQ(combo.EndReceiptWithPayments(data, ComboEndTexts{}, payments, count), c.result);
        EXPECT_EQ(combo.m_nError, c.error);
        EXPECT_EQ(Requests(), c.requests);
        // The end waits 300000 ms after an accepted card, but the cancel of a refused card and the
        // end after a cash payment wait the default 5000.
        EXPECT_EQ(Waits(), c.waits);
        combo.Close();
    }
}

// The buyer's tax number: set with "trnipset" on sub-types 1 to 4, else (or when the printer
// refuses it) printed as footer line 35, announced by "fe,N".
TEST_F(Combo, BuyerTaxNumber) {
    const struct {
        int subType;
        bool refused;
        std::vector<std::string> requests;
    } cases[] = {
        {0, false, {"trend:to,100\nfe,N", "trftrln:id,35\nna,NIP 1234567890", "trftrend:"}},
        {1, false, {"trnipset:ni,1234567890", "trend:to,100"}},
        {4, false, {"trnipset:ni,1234567890", "trend:to,100"}},
        {3, true, {"trnipset:ni,1234567890", "trend:to,100\nfe,N", "trftrln:id,35\nna,NIP 1234567890", "trftrend:"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.subType);
        OpenDevice(c.subType);
        combo.m_nSubType = c.subType;
        if (c.refused) ComboFake_Fail("GetRequestStatus", "trnipset", 0x4307EF, 0, 1);
        // SetBuyerNip returns 1 in every case, including the refused one.
        EXPECT_EQ(combo.SetBuyerNip("1234567890"), 1);
        // Total 1 → to,100. No payment is sent because every paid amount is zero.
        const ComboEndData data{1, 0, 0, 0, 0, 0, 0, 0, 0};
        ASSERT_EQ(combo.EndReceipt(data, ComboEndTexts{}), 1);
        EXPECT_EQ(combo.PrintFooterLines(data, ComboEndTexts{}), 1);
        EXPECT_EQ(Requests(), c.requests);
        // Whether the number went out with trnipset or as a footer line, nothing is left pending
        // afterwards.
        EXPECT_FALSE(combo.m_bNipLinePending);
        combo.Close();
    }
}

// ---- VAT rates ----

TEST_F(Combo, VatPairs) {
    using P = std::vector<std::pair<const char*, const char*>>;
    const struct {
        const char* what;
        P pairs;
        int result;
        std::vector<double> rates;
    } cases[] = {
        {"a full set",
         {{"va", "23"}, {"vb", "8.00"}, {"vc", "5"}, {"vd", "0"}, {"ve", "101"}, {"vf", "101"}, {"vg", "100"}},
         1,
         {23, 8, 5, 0, -3, -3, -1, -3}},
        {"three pairs", {{"va", "23"}, {"vb", "8"}, {"vg", "0"}}, 1, {23, 8, -3, -3, -3, -3, 0, -3}},
        {"no pair", {}, 0, {-3, -3, -3, -3, -3, -3, -1, -3}},
        {"a name of one byte", {{"va", "23"}, {"v", "8"}}, 0, {23, -3, -3, -3, -3, -3, -1, -3}},
        {"a name beyond g", {{"vh", "8"}}, 0, {-3, -3, -3, -3, -3, -3, -1, -3}},
        {"an empty value", {{"va", ""}}, 0, {-3, -3, -3, -3, -3, -3, -1, -3}},
        {"a long name fills the name buffer",
         {{"vb_and_a_name_much_longer_than_sixteen_bytes", "7"}},
         1,
         {-3, 7, -3, -3, -3, -3, -1, -3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        OpenDevice();
        // Drops the previous case's pairs, so only this case's pairs are read.
        ComboFake_ClearValues("vatget");
        for (const auto& [name, value] : c.pairs) ComboFake_Value("vatget", name, value);
        // Left uninitialised. The expectations show every slot written, even when the read fails.
        double rates[8];
        EXPECT_EQ(combo.ReadVatRates(rates), c.result);
        EXPECT_THAT(rates, ElementsAreArray(c.rates));
        const auto calls = Calls();
        EXPECT_EQ(calls[0], "CreateRequest(d1,vatget)");
        if (!c.pairs.empty()) {
            // The sixth call is the first pop of a pair, with a 250-byte buffer.
            EXPECT_EQ(calls[5], "PopResponseValue(r1,250)");
        }
        combo.Close();
    }
}

TEST_F(Combo, VatReadFailures) {
    OpenDevice();
    double rates[8];
    // A failed status returns 0 and keeps its code, 0x10003.
    ComboFake_Fail("GetRequestStatus", "vatget", 0x10003, 0, 1);
    EXPECT_EQ(combo.ReadVatRates(rates), 0);
    EXPECT_EQ(combo.m_nError, 0x10003);
    // A count of -1 returns 0 and leaves the error at 0, replacing the code from the read before.
    ComboFake_Fail("GetResponseValueCount", "vatget", -1, 0, 1);
    EXPECT_EQ(combo.ReadVatRates(rates), 0);
    EXPECT_EQ(combo.m_nError, 0);
    // A library that gives pair after pair does not hold the job for ever.
    ComboFake_ClearValues("vatget");
    // 1001 well-formed pairs already make the read give up and return 0 with error 0, rather than
    // go on popping.
    for (int i = 0; i < 1001; ++i) ComboFake_Value("vatget", "va", "23");
    EXPECT_EQ(combo.ReadVatRates(rates), 0);
    EXPECT_EQ(combo.m_nError, 0);
}

// ---- the driver's tables ----

TEST(ComboDriver, SubTypeAndLinkChoiceByDeviceType) {
    const struct {
        int type;
        int subType;
        bool choosesLink;
    } cases[] = {{242, 0, false}, {243, 4, false}, {244, 2, false}, {245, 2, false}, {246, 4, false},
                 {249, 4, false}, {261, 1, false}, {263, 2, true},  {264, 2, true},  {279, 3, true},
                 {282, 3, true},  {284, 3, true},  {283, 0, false}, {200, 0, false}, {0, 0, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(CCDF_FPRN::SubTypeOf(c.type), c.subType) << c.type;
        EXPECT_EQ(CCDF_FPRN::ChoosesLink(c.type), c.choosesLink) << c.type;
    }
}

// The driver's pauses, on a test clock: 2 s after a failure it reports inside a receipt (none after
// a failure of the drawer, the cancel or the VAT read), 0.5 s before the drawer after a receipt and
// 1 s more before its second try.
TEST(ComboDriver, Pauses) {
    ComboFake_Reset();
    // Pauses are recorded on the test clock, not slept, so PausedMs reads their sum in
    // milliseconds.
    ScopedTestClock clock;
    COstrel serial;
    CCDF_FPRN driver;
    driver.AttachSerial(&serial);
    // Device type 242 is sub type 0 by the table above.
    const FPrnConfig config = fprn_test::Config(242, 3);
    const struct {
        const char* what;
        const char* failing;  // the request the printer refuses, nullptr: none
        bool drawer;
        std::uint64_t pausedMs;
    } cases[] = {
        {"a receipt", nullptr, false, 0},
        {"a receipt with the drawer", nullptr, true, 500},
        {"a receipt with a drawer that fails", "opendrwr", true, 1500},
        {"a refused end", "trend", true, 2000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(driver.Open(3, &config), 1);
        FPrnBillHeader header{};
        FPrnItem line = fprn_test::Sale("Chleb", 23.0, 1.00);
        ASSERT_EQ(driver.OpenBill(3, &line, 1, &header), 1);
        ComboFake_Reset();
        // The refusal is set after OpenBill, so only the end's requests can fail. In the drawer
        // case it holds for both tries.
        if (c.failing) ComboFake_Fail("GetRequestStatus", c.failing, 0x4307D8, 0, 0);
        // Clears the pauses of the open and the sale line, so only EndBill's are measured.
        clock.ResetPaused();
        FPrnBillTotals totals{};
        totals.dAmount[1] = totals.dAmount[2] = 1.00;
        FPrnBillFooter footer{};
        footer.nOpenDrawer = c.drawer ? 1 : 0;
        driver.EndBill(3, &totals, &footer);
        // Drawer after a receipt: 500 ms. A failing drawer adds 1000 ms before its second try, 500
        // + 1000 = 1500. A refused end pauses 2000 ms and, with the drawer asked for, adds
        // nothing: the 500 ms before the drawer is not counted.
        EXPECT_EQ(clock.PausedMs(), c.pausedMs);
        driver.Close(3);
    }
    clock.ResetPaused();
    ASSERT_EQ(driver.Open(3, &config), 1);
    // Every status fails from here on, for the three calls below.
    ComboFake_Fail("GetRequestStatus", nullptr, 0x4307D8, 0, 0);
    FPrnVatRates rates{};
    EXPECT_EQ(driver.OpenDrawer(3), 0);
    EXPECT_EQ(driver.CancelBill(3), 0);
    EXPECT_EQ(driver.ReadVAT(3, &rates), 0);
    // The driver's error holds the refused code.
    EXPECT_EQ(driver.m_nError, 0x4307D8);
    // None of the three failures adds a pause.
    EXPECT_EQ(clock.PausedMs(), 0u);
    driver.Close(3);
}

// ---- error texts ----

// Every code of the table with its text as the printers document it (misspellings included),
// compared byte for byte in Windows-1250.
TEST(ComboErrorTexts, EveryCodeByteForByte) {
    const struct {
        int code;
        const char* utf8;
    } table[] = {
        {1, "Brak pamięci"},
        {2, "Za krótka ramka"},
        {3, "Błąd ramki odebranej z kasy"},
        {5, "Nie można otworzyć wskazanego urządzenia"},
        {6, "Błąd CRC w odebranej ramce"},
        {7, "Błąd utworzenia obiektu IPC (Event)"},
        {8, "Błąd komunikacji"},
        {9, "Błąd krytyczny USB - Urządzenie nie będzie funkcjonowało poprawnie"},
        {10, "Nieudany import sterownika FTDI"},
        {11, "Błąd ustawienia parametrów otwieranego portu"},
        {12, "Nie można otworzyć wskazanego Urządzenia - port zajęty"},
        {13, "Nie można otworzyć wskazanego Urządzenia - port nie znaleziony"},
        {14, "Błędne parametry portu - baudrate"},
        {15, "Błędne parametry portu - databits"},
        {16, "Błędne parametry portu - parity"},
        {17, "Błędne parametry portu - stop bits"},
        {18, "Błędne parametry portu - handshake"},
        {32, "Urządzenie zajęte"},
        {33, "Urządzenie zajęte - podniesiona dźwignia"},
        {34, "Urządzenie zajęte - Błąd mechanizmu"},
        {35, "Urządzenie zajęte - podniesiona pokrywa"},
        {36, "Urządzenie zajęte - brak papieru"},
        {37, "Urządzenie zajęte - zbyt wysoka temperatura"},
        {38, "Urządzenie zajęte - chwilowy zanik zasilania"},
        {39, "Urządzenie zajęte - Błąd obcinacza"},
        {48, "Błąd sieciowy - przerwane wywoćanie systemowe"},
        {49, "Błąd sieciowy - brak dostępu"},
        {50, "Błąd sieciowy - operacja w toku"},
        {51, "Błąd sieciowy - wymagany adres docelowy"},
        {52, "Błąd sieciowy - adres w użyciu"},
        {53, "Błąd sieciowy - adres Nieprawidłowy"},
        {54, "Błąd sieciowy - sieć jest wyćączona"},
        {55, "Błąd sieciowy - sieć jest nieosiągalna"},
        {56, "Błąd sieciowy - sieć rozćączyća poćączenie"},
        {57, "Błąd sieciowy - poćączenie zerwane przez aplikację"},
        {58, "Błąd sieciowy - strona zdalna zerwaća poćączenie"},
        {59, "Błąd sieciowy - upłynął czas oczekiwania na odpowiedź"},
        {60, "Błąd sieciowy - połączenie odrzucone"},
        {61, "Błąd sieciowy - serwer zdalny jest wyłączony"},
        {62, "Błąd sieciowy - serwer zdalny jest nieosiagalny"},
        {63, "Błąd sieciowy - serwer nieznaleziony"},
        {64, "Błąd sieciowy - serwer nieznaleziony, spróbuj ponownie"},
        {0x10000, "Rozkaz już wykonany"},
        {0x10001, "Brak danych w kolejce"},
        {0x10002, "Błędna wartość"},
        {0x10003, "Oczekiwanie zakończone upłynięciem czasu (timeout)"},
        {0x10004, "Polecenie w trakcie wykonywania"},
        {0x10005, "Błędny numer polecenia"},
        {0x10006, "Błędny uchwyt"},
        {0x10007, "Przekazany bufor znakowy jest za mały"},
        {0x10008, "Poza zakresem licznika"},
        {0x10009, "Błędny tryb kolejkowania"},
        {0x1000A, "Rozkaz anulowany"},
        {0x43000A, "Błąd nietypowy - rezygnacja, przerwanie funkcji"},
        {0x430032, "Błąd wykonywania operacji przez kasę"},
        {0x430033, "Błąd wykonywania operacji przez kasę"},
        {0x430034, "Błąd wykonywania operacji przez kasę"},
        {0x430035, "Błąd wykonywania operacji przez kasę"},
        {0x430036, "Błąd wykonywania operacji przez kasę"},
        {0x430037, "Błąd wykonywania operacji przez kasę"},
        {0x430038, "Błąd wykonywania operacji przez kasę"},
        {0x430143, "Funkcja zablokowana w konfiguracji"},
        {0x43017E, "Próba wykonania raportu zerowego"},
        {0x43017F, "Brak raportu dobowego"},
        {0x430180, "Brak rekordu w pamięci"},
        {0x430190, "Błędna wartość"},
        {0x4301CC, "Błąd zegara w trybie fiskalnym"},
        {0x4301CD, "Błąd zegara w trybie niefiskalnym"},
        {0x4301F4, "Przepełnienie statystyki minimalnej"},
        {0x4301F5, "Przepełnienie statystyki maksymalnej"},
        {0x4301F6, "Przepełnienie stanu kasy"},
        {0x4301F7, "wartość stanu kasy po wypłacie staje się ujemna (przyjmuje się stan zerowy kasy)"},
        {0x4302BC, "Błędny adres IP"},
        {0x4302BD, "Błąd numeru tonu"},
        {0x4302BE, "Błąd długości impulsu szuflady"},
        {0x4302BF, "Błąd stawki VAT"},
        {0x4302C0, "Błąd czasu wylogowania"},
        {0x4302C1, "Błąd czasu uśpienia"},
        {0x4302C2, "Błąd czasu wyłączenia"},
        {0x4302C9, "Błędne parametry konfiguracji"},
        {0x4302CA, "Błędna wartość kontrastu wyświetlacza"},
        {0x4302CB, "Błędna wartość podświetlenia wyświetlacza"},
        {0x4302CC, "Błędna wartość czasu zaniku podświetlenia"},
        {0x4302CD, "Za długa linia nagłówka albo stopki"},
        {0x4302CE, "Błędna konfiguracja komunikacji"},
        {0x4302CF, "Błędna konfiguracja protokołu komunikacyjnego"},
        {0x4302D0, "Błędny identyfikator portu"},
        {0x4302D1, "Błędny numer tekstu reklamowego"},
        {0x4302D2, "Podany czas wychodzi poza wymagany zakres"},
        {0x4302D3, "Podana data/czas niepoprawne"},
        {0x4302D4, "Inna godzina w różnicach czasowych 0<=>23"},
        {0x4302D6, "Błędna zawartość tekstu w linii wyświetlacza"},
        {0x4302D7, "Błędna wartość dla przewijania na wyświetlaczu"},
        {0x4302D8, "Błędna konfiguracja portu"},
        {0x4302E2, "Nieprawidłowa konfiguracja Ethernetu"},
        {0x4302E3, "Nieprawidłowy typ wyświetlacza"},
        {0x4302E4, "Dla tego typu wyświetlacza nie można ustawić czasu zaniku podświetlenia"},
        {0x430334, "Negatywny wynik testu"},
        {0x430335, "Brak testowanej opcji w konfiguracji"},
        {0x430359, "Brak pamięci na inicjalizację bazy drukarkowej"},
        {0x4303E8, "Błąd fatalny modułu fiskalnego"},
        {0x4303E9, "Wypięta pamięć fiskalna"},
        {0x4303EA, "Błąd zapisu"},
        {0x4303EB, "Błąd nie ujęty w specyfikacji bios"},
        {0x4303EC, "Błędne sumy kontrolne"},
        {0x4303ED, "Błąd w pierwszym bloku kontrolnym"},
        {0x4303EE, "Błąd w drugim bloku kontrolnym"},
        {0x4303EF, "Błędny id rekordu"},
        {0x4303F0, "Błąd inicjalizacji adresu startowego"},
        {0x4303F1, "Adres startowy zainicjalizowany"},
        {0x4303F2, "Numer unikatowy już zapisany"},
        {0x4303F3, "Brak numeru w trybie fiskalnym"},
        {0x4303F4, "Błąd zapisu numeru unikatowego"},
        {0x4303F5, "Przepełnienie numerów unikatowych"},
        {0x4303F6, "Błędny język w numerze unikatowym"},
        {0x4303F7, "Więcej niż jeden NIP"},
        {0x4303F8, "Drukarka w trybie do odczytu bez rekordu fiskalizacji"},
        {0x4303F9, "Przekroczono liczbę zerowań RAM"},
        {0x4303FA, "Przekroczono liczbę raportów dobowych"},
        {0x4303FB, "Błąd weryfikacji numeru unikatowego"},
        {0x4303FC, "Błąd weryfikacji statystyk z RD"},
        {0x4303FD, "Błąd odczytu danych z NVR do weryfikacji FM"},
        {0x4303FE, "Błąd zapisu danych z NVR do weryfikacji FM"},
        {0x4303FF, "Pamięć fiskalna jest mała 1Mb zamiast 2Mb"},
        {0x430400, "Nie zainicjalizowany obszar danych w pamięci fiskalnej"},
        {0x430401, "Błędny format numeru unikatowego"},
        {0x430402, "Za dużo Błędnych bloków w FM"},
        {0x430403, "Błąd oznaczenia Błędnego bloku"},
        {0x430404, "Rekord w pamięci fiskalnej nie istnieje - obszar pusty"},
        {0x430405, "Rekord w pamięci fiskalnej z datą późniejszą od poprzedniego"},
        {0x43079E, "Przekroczony zakres totalizerów paragonu"},
        {0x43079F, "Wpłata formą płatności przekracza max. wpłatę"},
        {0x4307A0, "Suma form płatności przekracza max. wpłatę"},
        {0x4307A1, "Formy płatności pokrywają już do zapłaty"},
        {0x4307A2, "Wpłata reszty przekracza max. wpłatę"},
        {0x4307A3, "Suma form płatności przekracza max. wpłatę"},
        {0x4307A4, "Przekroczony zakres total"},
        {0x4307A5, "Przekroczony maksymalny zakres paragonu"},
        {0x4307A6, "Przekroczony zakres wartości opakowań"},
        {0x4307A7, "Przekroczony zakres wartości opakowań przy stornowaniu"},
        {0x4307A9, "Wpłata reszty zbyt duża"},
        {0x4307AA, "Wpłata formą płatności wartości 0"},
        {0x4307BC, "Przekroczony zakres kwoty bazowej rabatu/narzutu"},
        {0x4307BD, "Przekroczony zakres kwoty po rabacie / narzucie"},
        {0x4307BE, "Błąd obliczania rabatu/narzutu"},
        {0x4307BF, "wartość bazowa ujemna lub równa 0"},
        {0x4307C0, "wartość rabatu/narzutu zerowa"},
        {0x4307C1, "wartość po rabacie ujemna lub równa 0"},
        {0x4307C6, "Niedozwolone stornowanie towaru. Błędny stan transakcji"},
        {0x4307C7, "Niedozwolony rabat/narzut. Błędny stan transakcji"},
        {0x4307D0, "Błąd pola VAT"},
        {0x4307D2, "Brak nagłówka"},
        {0x4307D3, "Zaprogramowany nagłówek"},
        {0x4307D4, "Brak aktywnych stawek VAT"},
        {0x4307D5, "Brak trybu transakcji"},
        {0x4307D6, "Błąd pola cena (cena <= 0)"},
        {0x4307D7, "Błąd pola ilość (ilość <= 0)"},
        {0x4307D8, "Błąd kwoty total"},
        {0x4307D9, "Błąd kwoty total, równa zero"},
        {0x4307DA, "Przekroczony zakres totalizerów dobowych"},
        {0x4307E5, "Próba ponownego ustawienia zegara"},
        {0x4307E6, "Zbyt duża różnica dat"},
        {0x4307E7, "Różnica większa niż godzina w trybie użytkownika w trybie fiskalnym"},
        {0x4307E8, "Zły format daty (np. 13 miesiąc)"},
        {0x4307E9, "Data wcześniejsza od ostatniego zapisu do modułu"},
        {0x4307EA, "Błąd zegara"},
        {0x4307EB, "Przekroczono maksymalną liczbę zmian stawek VAT"},
        {0x4307EC, "Próba zdefiniowana identycznych stawek VAT"},
        {0x4307ED, "Błędne wartości stawek VAT"},
        {0x4307EE, "Próba zdefiniowania stawek VAT wszystkich nieaktywnych"},
        {0x4307EF, "Błąd pola NIP"},
        {0x4307F0, "Błąd numeru unikatowego pamięci fiskalnej"},
        {0x4307F1, "Urządzenie w trybie fiskalnym"},
        {0x4307F2, "Urządzenie w trybie niefiskalnym"},
        {0x4307F3, "Niezerowe totalizery"},
        {0x4307F4, "Urządzenie w stanie tylko do odczytu"},
        {0x4307F5, "Urządzenie nie jest w stanie tylko do odczytu"},
        {0x4307F6, "Urządzenie w trybie transakcji"},
        {0x4307F7, "Zerowe totalizery"},
        {0x4307F8, "Błąd obliczeń walut, przepełnienie przy mnożeniu lub dzieleniu"},
        {0x4307F9, "Próba zakończenia pozytywnego paragonu z wartością 0"},
        {0x4307FA, "Błędny format daty początkowej"},
        {0x4307FB, "Błędny format daty końcowej"},
        {0x4307FC, "Próba wykonania raportu miesięcznego w danym miesiącu"},
        {0x4307FD, "Data początkowa późniejsza od bieżącej daty"},
        {0x4307FE, "Data końcowa wcześniejsza od daty fiskalizacji"},
        {0x4307FF, "Numer początkowy lub końcowy równy zero"},
        {0x430800, "Numer początkowy większy od numeru końcowego"},
        {0x430801, "Numer raportu zbyt duży"},
        {0x430802, "Data początkowa późniejsza od daty końcowej"},
        {0x430803, "Brak pamięci w buforze tekstów"},
        {0x430804, "Brak pamięci w buforze transakcji"},
        {0x430806, "Formy płatności nie pokrywają kwoty do zapłaty lub reszty"},
        {0x430807, "Błędna linia"},
        {0x430808, "Tekst pusty"},
        {0x430809, "Przekroczony rozmiar"},
        {0x43080A, "Błędna liczba linii"},
        {0x43080C, "Błędny stan transakcji"},
        {0x43080E, "Jest wydrukowana część jakiegoś dokumentu"},
        {0x43080F, "Błąd parametru"},
        {0x430810, "Brak rozpoczęcia wydruku lub transakcji"},
        {0x430813, "Błąd ustawień konfiguracyjnych wydruków / drukarki"},
        {0x430816, "Data przeglądu wcześniejsza od systemowej"},
        {0x430835, "Zapełnienie bazy"},
        {0x430836, "Stawka nieaktywna"},
        {0x430837, "Nieprawidłowa stawka VAT"},
        {0x430838, "Błąd nazwy"},
        {0x430839, "Błąd przypisania stawki"},
        {0x43083A, "Zablokowany"},
        {0x43083B, "Nie znaleziono w bazie drukarkowej"},
        {0x43083C, "Baza nie jest zapełniona"},
        {0x4309C5, "Błędny identyfikator raportu"},
        {0x4309C6, "Błędny identyfikator linii raportu"},
        {0x4309C7, "Błędny identyfikator nagłówka raportu"},
        {0x4309C8, "Zbyt mało parametrów raportu"},
        {0x4309C9, "Raport nie rozpoczęty"},
        {0x4309CA, "Raport rozpoczęty"},
        {0x4309CB, "Błędny identyfikator komendy"},
        {0x4309D9, "Raport już rozpoczęty"},
        {0x4309DA, "Raport nie rozpoczęty"},
        {0x4309DB, "Błędna stawka VAT"},
        {0x4309E4, "Błędna liczba kopii faktur"},
        {0x430A28, "Błędny typ rabatu/narzutu"},
        {0x430A29, "wartość rabatu/narzutu spoza zakresu"},
        {0x430A8D, "Błąd identyfikatora stawki podatkowej."},
        {0x430A8E, "Błędny identyfikator dodatkowej stopki."},
        {0x430A8F, "Przekroczona liczba dodatkowych stopek."},
        {0x430A90, "Zbyt słaby akumulator."},
        {0x430A91, "Błędny identyfikator typu formy płatności"},
        {0x430AF1, "Błąd weryfikacji wartości rabatu/narzutu"},
        {0x430AF2, "Błąd weryfikacji wartości linii sprzedaży"},
        {0x430AF3, "Błąd weryfikacji wartości opakowania"},
        {0x430AF4, "Błąd weryfikacji wartości formy płatności"},
        {0x430AF5, "Błąd weryfikacji wartości fiskalnej"},
        {0x430AF6, "Błąd weryfikacji wartości opakowań dodatnich"},
        {0x430AF7, "Błąd weryfikacji wartości opakowań ujemnych"},
        {0x430AF8, "Błąd weryfikacji wartości wpłaconych form płatności"},
        {0x430AF9, "Błąd weryfikacji wartości reszt"},
        {0x430B23, "Błąd stornowania, Błędna ilość"},
        {0x430B24, "Błąd stornowania, Błędna wartość"},
        {0x440001, "Nierozpoznana komenda"},
        {0x440002, "Brak obowiązkowego pola"},
        {0x440003, "Błąd konwersji pola"},
        {0x440004, "Błędny token"},
        {0x440005, "Zła suma kontrolna"},
        {0x440006, "Puste pole (kolejno dwa tabulatory)"},
        {0x440007, "Niewłaściwa długość nazwy rozkazu"},
        {0x440008, "Niewłaściwa długość tokena"},
        {0x440009, "Niewłaściwa długość sumy kontrolnej"},
        {0x44000A, "Niewłaściwa długość pola danych"},
        {0x44000B, "Zapełniony bufor odbiorczy"},
        {0x44000C, "Nie można wykonać rozkazu w trybie natychmiastowym"},
        {0x44000D, "Nie znaleziono rozkazu o podanym tokenie"},
        {0x44000E, "Zapełniona kolejka wejściowa"},
        {0x44000F, "Błąd budowy ramki"},
    };
    // Each text is compared with its UTF-8 form turned into Windows-1250 by W(), so every Polish
    // letter is checked as its single byte.
    for (const auto& row : table) EXPECT_EQ(CFPrnCombo::ErrorText(row.code), W(row.utf8)) << std::hex << row.code;
    // Codes 0x10101 to 0x10116 form the text from their offset n, 1 to 22. The neighbours 0x10100
    // (n = 0) and 0x10117 (n = 23) fall back, as the next test checks.
    for (int n = 1; n <= 22; ++n)
        EXPECT_EQ(CFPrnCombo::ErrorText(0x10100 + n), W("Błędny " + std::to_string(n) + " parametr polecenia")) << n;
}

// Codes outside the table take the shared texts.
TEST(ComboErrorTexts, OtherCodesFallBack) {
    // Each code sits just outside a range or in a gap of the table: 4 between 3 and 5, 19 after
    // 18, 0x4307A8 between 0x4307A7 and 0x4307A9, 0x440010 after 0x44000F. The program's own codes
    // 0, 103, 202, -3 and -4 are included too.
    for (int code : {4, 19, 26, 31, 40, 47, 65, 0x10100, 0x10117, 0x1000B, 0x430001, 0x4307A8, 0x440010, 0, 103, 202,
                     -3, -4, 999999})
        EXPECT_EQ(CFPrnCombo::ErrorText(code), COstrelECR::GetErrorText(code)) << std::hex << code;
    // 103, the refused slot of SaleLineVariants, gets its text from the shared table.
    EXPECT_EQ(CFPrnCombo::ErrorText(103), W("Błąd w stawce podatkowej towaru"));
}

}  // namespace
