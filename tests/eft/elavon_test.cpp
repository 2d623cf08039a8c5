// The Elavon service's own pieces: the transaction request record byte by byte, the address and
// identifier texts, the request counter, the ElavonResultCode and ElavonTransactionStatus texts,
// and where the service's open points libbrisko. Whole transactions against the PED simulator run
// through the exports in tests/host/elavon_host_test.cpp.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "eft/elavon/eft_service.h"
#include "eft/elavon/elavon_client.h"
#include "tests/support/test_clock.h"

namespace {

using Request = CElavonClient::Request;

// A field of the record as text: up to its NUL within the width.
std::string Field(const Request& r, std::size_t at, std::size_t width) {
    // Reads at most width bytes, so a field that fills its width with no NUL still ends there.
    return std::string(&r[at], strnlen(&r[at], width));
}

TEST(ElavonRequest, FieldByField) {
    struct Case {
        const char* what;
        int id;
        double amount;
        double cashBack;
        const char* idText;
        const char* amount1;
        const char* amount2;
        const char* label1;
        const char* label2;
        const char* type;
    };
    const char* sale = "Przyj\xeato kwot\xea";
    const char* refund =
        "Zwr\xf3"
        "cono kwot\xea";
    // Fields sit at offsets 0, 3, 16, 55, 75 and 135, and amounts are 12-digit hundredths. A
    // refund writes the absolute amount, drops the cash-back and its label and takes type "1". A
    // sale takes "5" with a cash-back above 0 and "0" without, with NaN counting as none.
    // 42949672.95 gives 4294967295, the largest 32-bit unsigned value.
    const Case cases[] = {
        {"sale with cash-back", 1, 12.34, 50.00, "01", "000000001234", "000000005000", sale, "CashBack", "5"},
        {"refund", 2, -12.34, 0, "02", "000000001234", "", refund, "", "1"},
        {"refund ignores cash-back", 3, -3.00, 7.00, "03", "000000000300", "", refund, "", "1"},
        {"sale of 0.00", 0, 0.00, 0, "00", "000000000000", "", sale, "", "0"},
        {"cash-back not above 0", 99, 1.00, -2.00, "99", "000000000100", "", sale, "", "0"},
        {"not a number of cash-back", 7, 1.00, std::nan(""), "07", "000000000100", "", sale, "", "0"},
        {"grosz rounded as amount x 100 + 0.1", 10, 19.99, 0.29, "10", "000000001999", "000000000029", sale, "CashBack",
         "5"},
        {"the largest amount", 42, 42949672.95, 42949672.95, "42", "004294967295", "004294967295", sale, "CashBack",
         "5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Request r;
        // The record is filled with a non-zero byte first, so the comparison below proves that
        // BuildRequest zeroes every byte it does not write.
        r.fill('\x5A');
        ASSERT_TRUE(CElavonClient::BuildRequest(c.id, c.amount, c.cashBack, r));
        EXPECT_EQ(Field(r, 0, 3), c.idText);
        EXPECT_EQ(Field(r, 3, 13), c.amount1);
        EXPECT_EQ(Field(r, 16, 13), c.amount2);
        EXPECT_EQ(Field(r, 55, 20), c.label1);
        EXPECT_EQ(Field(r, 75, 20), c.label2);
        EXPECT_EQ(Field(r, 135, 3), c.type);
        // Every byte beside the texts is zero.
        Request expected{};
        auto put = [&](std::size_t at, const char* text) { std::memcpy(&expected[at], text, std::strlen(text)); };
        put(0, c.idText);
        put(3, c.amount1);
        put(16, c.amount2);
        put(55, c.label1);
        put(75, c.label2);
        put(135, c.type);
        EXPECT_EQ(r, expected);
    }
}

TEST(ElavonRequest, AmountsTheRecordCannotCarryAreRefused) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double amount;
        double cashBack;
    };
    // Amounts whose hundredths pass 4294967295, infinities and a NaN amount are refused, for the
    // amount or the cash-back. A refused record is left all zero.
    const Case cases[] = {{42949672.96, 0}, {-42949672.96, 0}, {1e300, 0},          {inf, 0},
                          {-inf, 0},        {std::nan(""), 0}, {1.00, 42949672.96}, {1.00, inf}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.amount) + " " + std::to_string(c.cashBack));
        Request r;
        r.fill('\x5A');
        EXPECT_FALSE(CElavonClient::BuildRequest(1, c.amount, c.cashBack, r));
        EXPECT_EQ(r, Request{});
    }
}

TEST(ElavonTexts, AddressIsUnsignedOctets) {
    struct Case {
        std::uint32_t address;
        const char* text;
    };
    const Case cases[] = {
        {0x7F000001, "127.0.0.1"},       {0x01010102, "1.1.1.2"},     {0xC0A8C8FE, "192.168.200.254"},
        {0xFFFFFFFF, "255.255.255.255"}, {0x80000080, "128.0.0.128"},
    };
    for (const Case& c : cases) EXPECT_EQ(CElavonClient::AddressText(c.address), c.text) << c.text;
}

TEST(ElavonCounter, RunsFrom01To99Then00) {
    CElavon_EFT protocol;
    struct Case {
        int counter;
        int next;
        const char* text;
    };
    // NextRequestId adds one up to 99 and then wraps to 0. Any counter outside 0 to 98 gives 0,
    // and RequestIdText pads to two digits.
    const Case cases[] = {{0, 1, "01"}, {8, 9, "09"}, {98, 99, "99"}, {99, 0, "00"}, {-5, 0, "00"}, {150, 0, "00"}};
    for (const Case& c : cases) {
        protocol.m_nCounter = c.counter;
        EXPECT_EQ(protocol.NextRequestId(), c.next) << c.counter;
        EXPECT_EQ(protocol.m_nCounter, c.next);
        EXPECT_EQ(CElavonClient::RequestIdText(c.next), c.text);
    }
}

TEST(ElavonTexts, ResultCodes) {
    CElavon_EFT protocol;
    const char* unspecified =
        "Nieokre\x9clony b\xb3\xb9"
        "d";
    struct Case {
        int code;
        const char* text;
    };
    // Codes 1 to 20 have their own texts, while 0, 21 and 999999 give the unspecified text.
    // Negative codes take the network link's texts.
    const Case cases[] = {
        {1,
         "Brak po\xb3\xb9"
         "czenia z terminalem"},
        {2, "Unable to Send to the Terminal"},
        {3, "Bad Request Format"},
        {4, "Bad Request Size"},
        {5, "Reception Timeout"},
        {6, "Reception Error"},
        {7, "Bad Response Format"},
        {8, "Bad Response Size"},
        {9, "PED Not Authenticated"},
        {10, "No Received Data"},
        {11, "Failure To Start Server"},
        {12, "Server Already Started"},
        {13, "Failure to Stop Server"},
        {14, "Server Already Stopped"},
        {15, "Error to Find Winsock Library (Only for Windows platforms)"},
        {16, "Error Socket Creation"},
        {17, "Error Binding Socket"},
        {18, "Error Listening Socket"},
        {19, "Error to Accept Connection"},
        {20, "Event Server Is Down"},
        {0, unspecified},
        {21, unspecified},
        // A link's code (a user break) reads as the network link's text.
        {-7, "Transmisja przerwana przez u\xbfytkownika"},
        {-1,
         "B\xb3\xb9"
         "d obs\xb3ugi po\xb3\xb9"
         "czenia: niew\xb3"
         "a\x9c"
         "ciwy parametr"},
        {999999, unspecified},
    };
    for (const Case& c : cases) EXPECT_EQ(protocol.ErrorText(c.code), c.text) << c.code;
}

TEST(ElavonTexts, TransactionStatuses) {
    struct Case {
        int status;
        const char* text;
    };
    // Statuses 15, -1 and 99 give the unspecified-status text.
    const Case cases[] = {
        {0, "Autoryzowany"},
        {1, "Brak autoryzacji"},
        {2,
         "Transakcja zosta\xb3"
         "a odrzucona przed lub w trakcie wprowadzania karty"},
        {3, "Brak autoryzacji - transakcja zaaprobowana, ale odmowa karty"},
        {4, "Unable to process \x96 Voice referral declined due tono referral number"},
        {5, "Unable to connect"},
        {6, "Void e.g. power fail, signature rejection"},
        {7, "Uniewa\xbfnienie"},
        {8, "Invalid password"},
        {9, "Przekroczono limit transakcji"},
        {10, "Connection failure"},
        {11, "Up\xb3yn\xb9\xb3 czas oczekiwania"},
        {12, "Invoice not found"},
        {13, "CashBack exceed maximum limit"},
        {14, "CashBack not allowed"},
        {15, "Status transakcji nieokre\x9clony"},
        {-1, "Status transakcji nieokre\x9clony"},
        {99, "Status transakcji nieokre\x9clony"},
    };
    for (const Case& c : cases) EXPECT_EQ(CElavon_EFT::StatusText(c.status), c.text) << c.status;
}

TEST(ElavonTexts, StatusNumberNeverReadsAsAuthorisedByMistake) {
    struct Case {
        const char* text;
        int number;
    };
    // Only one or two decimal digits parse. Anything else gives -1, including an empty text, a
    // sign, a letter, a third digit or a leading space, so a bad text can never be read as status
    // 0.
    const Case cases[] = {{"0", 0},  {"00", 0},  {"7", 7},   {"13", 13},  {"99", 99}, {"", -1},
                          {"-", -1}, {"-1", -1}, {"1a", -1}, {"100", -1}, {" 1", -1}};
    for (const Case& c : cases) EXPECT_EQ(CElavon_EFT::StatusNumber(c.text), c.number) << '"' << c.text << '"';
}

// ---- the calls of libbrisko, against a PED that is not there ----

// A loopback address where no PED listens: every call fails at once with "no connection" (1).
constexpr std::uint32_t kNoPed = 0x7F0000C7;  // 127.0.0.199

TEST(ElavonCalls, TriesPausesAndTheCounterAfterFailures) {
    ScopedTestClock clock;
    COstrel serial;
    CElavon_EFT protocol;
    protocol.m_pSerial = &serial;
    // Connect to this address returns 1 although no PED is there.
    ASSERT_EQ(protocol.Connect(kNoPed), 1);
    struct Case {
        const char* what;
        std::function<int(CElavon_EFT&)> call;
        int error;
        std::uint64_t pausedMs;  // 0.1 s after each failed try
        int counter;             // after the call, from 41
    };
    // The state query and the transaction each try three times, pausing 100 ms after every failed
    // try. The transaction moves the counter from 41 to 42, even when its amount is refused with
    // code 3 before any try. The last-transaction query and the settlement try once, pause nothing
    // and leave the counter at 99.
    const Case cases[] = {
        {"state query: three tries",
         [](CElavon_EFT& p) {
             int s = 0;
             return p.GetPedState(s);
         },
         1, 300, 41},
        {"transaction: three tries",
         [](CElavon_EFT& p) {
             int s = 0;
             return p.DoTransaction(5.00, 0, s);
         },
         1, 300, 42},
        {"an amount never sent",
         [](CElavon_EFT& p) {
             int s = 0;
             return p.DoTransaction(1e12, 0, s);
         },
         3, 0, 42},
        {"last transaction: one try", [](CElavon_EFT& p) { return p.GetLastTransactionData(); }, 1, 0, 99},
        {"settlement: one try", [](CElavon_EFT& p) { return p.Settlement(); }, 1, 0, 99},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        protocol.m_nCounter = 41;
        protocol.m_strReference = "old";
        clock.ResetPaused();
        EXPECT_EQ(c.call(protocol), 0);
        EXPECT_EQ(protocol.m_nError, c.error);
        EXPECT_EQ(clock.PausedMs(), c.pausedMs);
        EXPECT_EQ(protocol.m_nCounter, c.counter);
    }
    // A failed transaction leaves no result texts behind.
    int status = 0;
    protocol.m_strReference = "old";
    EXPECT_EQ(protocol.DoTransaction(5.00, 0, status), 0);
    // The failed transaction empties the reference left from before.
    EXPECT_EQ(protocol.m_strReference, "");
    // Address 0 is no address: nothing reaches libbrisko, and no code is left.
    EXPECT_EQ(protocol.Connect(0), 0);
    EXPECT_EQ(protocol.m_nError, 0);
}

// ---- where the service's open points libbrisko ----

TEST(ElavonService, OpenChoosesTheAddress) {
    ScopedInstantPauses pauses;
    auto area = std::make_unique<CJobArea>();
    COstrel serial;
    CEFT_Service service;
    service.AttachSerial(&serial);
    service.SetJobArea(area.get());
    struct Case {
        const char* what;
        int connection;
        int port;
        int opened;
        std::uint32_t address;  // where the protocol points libbrisko
        int error;
    };
    // TCP uses the configured port number as the address. A serial port or a device name points
    // libbrisko at 1.1.1.2. No port, or TCP without an address, opens nothing. 0x00010203 is
    // passed on but refused with code 3.
    const Case cases[] = {
        {"TCP to the configured address", FPRN_CONNECTION_TCP, static_cast<int>(0xC0A8C801u), 1, 0xC0A8C801u, 0},
        {"TCP without an address", FPRN_CONNECTION_TCP, 0, 0, 0, 0},
        {"a serial port", 0, 3, 1, 0x01010102u, 0},
        {"a device name", FPRN_CONNECTION_DEVICE_NAME, 1, 1, 0x01010102u, 0},
        {"no port", 0, 0, 0, 0, 0},
        {"an address libbrisko refuses", FPRN_CONNECTION_TCP, 0x00010203, 0, 0x00010203u, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        service.m_Protocol.m_nPort = 0;
        service.m_nError = 0;
        // Seeded with non-empty texts, so the check below shows which slots Open clears.
        service.m_strResponse = {"a", "r", "x", "f", "s"};
        // A fresh config per case, so no setting carries over from the case before.
        area->config = FPrnConfig{};
        area->config.nDeviceType = EFT_TERMINAL_ELAVON;
        area->config.nConnection = c.connection;
        area->config.nPort = c.port;
        area->config.nTcpPort = 5000;
        EXPECT_EQ(service.Open(c.port, &area->config), c.opened);
        EXPECT_EQ(static_cast<std::uint32_t>(service.m_Protocol.m_nPort), c.address);
        EXPECT_EQ(service.m_nError, c.opened ? 0 : c.error);
        // The four response texts are cleared; the fifth is never the terminal's.
        EXPECT_EQ(service.m_strResponse, (std::array<std::string, 5>{"", "", "x", "", ""}));
        EXPECT_EQ(service.Close(0), 1);
    }
}

}  // namespace
