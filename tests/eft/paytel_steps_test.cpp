// The PayTel and ITCARD polling step: what one poll makes of the terminal's message (or of none) for
// the transaction flow, row by row, on the test clock. The protocol object has no link here: the
// answers it would send (T2, K0, P1) fail, which the step must not care about except for the T2.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "eft/paytel/paytel_eft.h"
#include "platform/clock.h"
#include "tests/support/test_clock.h"

namespace {

// The field separator byte that ends each payload field.
constexpr char kFs = 0x1C;
// The expected message texts. Each literal is split after a hex escape because a following letter
// from a to f would otherwise be read as part of that escape, as in \xb9d.
const std::string kDeclined =
    "Transakcja odrzucona (odmowa lub b\xb3\xb9"
    "d)";
const std::string kWaiting =
    "Oczekiwanie na dane karty p\xb3"
    "atniczej";
const std::string kCompleted =
    "Transakcja zako\xf1"
    "czona poprawnie";
const std::string kHost =
    "\xa3\xb9"
    "czenie z hostem autoryzacyjnym";

// Builds a payload the way the terminal sends it: each field is followed by FS, then one more FS
// for the empty last field. For example, {"000003", "T1"} gives 000003 FS T1 FS FS.
CChrArr Payload(const std::vector<std::string>& fields) {
    std::string p;
    for (const std::string& f : fields) p += f + kFs;
    p += kFs;
    return CChrArr(p.c_str());
}

// The bits of Row::flags. Each bit is copied to one of the protocol's transaction flags before the
// poll runs.
enum Flags { kSent = 1, kResult = 2, kApproved = 4 };

// One poll: the setup (variant, flags, ReceiveMessage's outcome, the message and the time passed)
// and what it must produce (record fields, return value and remaining deadline).
struct Row {
    const char* name;
    bool itcard;
    int flags;
    int received;                     // ReceiveMessage's result
    int error;                        // the protocol's code when it failed
    std::vector<std::string> fields;  // the message from its sequence number (000005) on
    long long elapsed;                // seconds since the last message when the poll runs
    int state;
    int errorNumber;
    std::string text;
    int stepResult;
    int result;
    long long deadline;  // seconds ahead after the poll (-1: not checked)
};

// Every row starts at sequence 5 with state 90, text PIN and a deadline 120 s ahead. Messages
// numbered 000005 are therefore the protocol's own, and 000007 or 000009 are foreign. For example,
// silence after 120 s keeps state 90 and PIN, while after 121 s the deadline has passed and the
// poll fails with state 170.
const Row kRows[] = {
    {"I1 listed", false, kSent, 1, 0, {"000005", "I1", "90", "PIN"}, 0, 90, 0, "PIN", 0, 1, 120},
    {"I1 unlisted", false, kSent, 1, 0, {"000005", "I1", "155", "KOPIA"}, 0, 20, 0, "KOPIA", 0, 1, 120},
    {"I1 foreign PayTel", false, kSent, 1, 0, {"000007", "I1", "90", "PIN"}, 0, 20, 0, kWaiting, 0, 1, -1},
    {"I1 foreign ITCARD", true, kSent, 1, 0, {"000007", "I1", "90", "PIN"}, 0, 90, 0, "PIN", 0, 1, 120},
    {"S2 approved",
     false,
     kSent,
     1,
     0,
     {"000005", "S2", "0", "", "A", "R", "B", "", "", "", "OK"},
     0,
     140,
     0,
     kCompleted,
     0,
     1,
     -1},
    {"S2 declined",
     false,
     kSent,
     1,
     0,
     {"000005", "S2", "1", "", "A", "R", "B", "", "", "", "ODMOWA"},
     0,
     150,
     0,
     "ODMOWA",
     0,
     1,
     -1},
    {"S2 code 5 no text", false, kSent, 1, 0, {"000005", "S2", "5"}, 0, 170, 170, kDeclined, 0, 1, -1},
    {"S2 foreign", false, kSent, 1, 0, {"000009", "S2", "0"}, 0, 170, 170, kDeclined, 999999, 0, -1},
    {"L1 300", false, kSent, 1, 0, {"000005", "L1", "300", ""}, 0, 100, 0, kHost, 0, 1, 300},
    {"L1 30", false, kSent, 1, 0, {"000005", "L1", "30", "HOST"}, 0, 100, 0, "HOST", 0, 1, 120},
    {"L1 huge", false, kSent, 1, 0, {"000005", "L1", "99999999999999", ""}, 0, 100, 0, kHost, 0, 1, 2147483647},
    {"K3 PayTel", false, kSent, 1, 0, {"000005", "K3", "", "", "X"}, 0, 170, 170, kDeclined, 999999, 0, -1},
    {"K3 ITCARD", true, kSent, 1, 0, {"000005", "K3", "", "", "ZBLIZ"}, 0, 20, 0, "ZBLIZ", 0, 1, 120},
    {"K4 ITCARD", true, kSent, 1, 0, {"000005", "K4", "", "PYTANIE?"}, 0, 20, 0, "PYTANIE?", 0, 1, 120},
    {"unknown type", false, kSent, 1, 0, {"000005", "Q9"}, 0, 170, 170, kDeclined, 999999, 0, -1},
    {"T1 unanswerable", false, kSent, 1, 0, {"000003", "T1"}, 0, 170, 170, kDeclined, 999999, 0, -1},
    {"silence within", false, kSent, 0, LINK_TIMEOUT, {}, 120, 90, 0, "PIN", 0, 1, -1},
    {"silence past", false, kSent, 0, LINK_TIMEOUT, {}, 121, 170, 170, kDeclined, 999999, 0, -1},
    {"after approval", false, kSent | kResult | kApproved, 0, LINK_TIMEOUT, {}, 500, 160, 0, kCompleted, 0, 1, -1},
    {"after decline", false, kSent | kResult, 0, LINK_TIMEOUT, {}, 0, 170, 1, kDeclined, 999999, 1, -1},
    {"break", false, kSent, 0, LINK_USER_BREAK, {}, 0, 170, 170, kDeclined, 999999, 0, -1},
    {"break after approval",
     false,
     kSent | kResult | kApproved,
     0,
     LINK_USER_BREAK,
     {},
     0,
     160,
     0,
     kCompleted,
     0,
     1,
     -1},
    {"break after decline", true, kSent | kResult, 0, LINK_USER_BREAK, {}, 0, 170, 1, kDeclined, 999999, 1, -1},
    {"other error", false, kSent, 0, -6, {}, 0, 170, 170, kDeclined, 999999, 0, -1},
    {"nothing sent", false, 0, 1, 0, {"000005", "I1", "90", "PIN"}, 0, 170, 170, kDeclined, 999999, 0, -1},
};

TEST(PayTelProgress, OnePollPerRow) {
    ScopedTestClock clock;
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        // A fresh object for each row, so no flag, error code or tracker value carries over from
        // one row to the next.
        CPayTel_EFT protocol;
        protocol.m_nVariant = row.itcard ? PAYTEL_VARIANT_ITCARD : PAYTEL_VARIANT_PAYTEL;
        protocol.m_nSequence = 5;
        protocol.m_bTransactionSent = row.flags & kSent;
        protocol.m_bResultReceived = row.flags & kResult;
        protocol.m_bApproved = row.flags & kApproved;
        protocol.m_Tracker.nLastState = 90;
        protocol.m_Tracker.strLastText = "PIN";
        protocol.m_Tracker.nDeadline = CPayTel_EFT::NowSeconds() + 120;
        // The clock moves only after the deadline is set, so the time left is 120 minus the row's
        // elapsed seconds.
        dl::platform::CurrentClock().SleepMs(static_cast<unsigned>(row.elapsed * 1000));
        // Stands for the code a failed receive leaves behind. Rows that received a message leave
        // it at 0.
        protocol.m_nError = row.error;
        EftTransactionState record{};
        const CChrArr payload = row.fields.empty() ? CChrArr() : Payload(row.fields);
        // The message type is the second field. Rows without a message pass an empty type and an
        // empty payload.
        const CChrArr type = row.fields.size() > 1 ? CChrArr(row.fields[1].c_str()) : CChrArr();
        const int result = protocol.TakeProgress(record, row.received, type, payload);
        EXPECT_EQ(result, row.result);
        EXPECT_EQ(record.nState, row.state);
        EXPECT_EQ(record.nErrorNumber, row.errorNumber);
        EXPECT_EQ(std::string(record.szMessage), row.text);
        EXPECT_EQ(record.nStepResult, row.stepResult);
        if (row.deadline >= 0) {
            const long long ahead = protocol.m_Tracker.nDeadline - CPayTel_EFT::NowSeconds();
            // The huge L1 wait is checked only as a lower bound, not as an exact number of
            // seconds.
            if (row.deadline == 2147483647) {
                EXPECT_GE(ahead, row.deadline);
            } else {
                EXPECT_EQ(ahead, row.deadline);
            }
        }
        // On success the tracker keeps the state just reported. The silence rows show this by
        // reporting 90 taken from it.
        if (result == 1) {
            EXPECT_EQ(protocol.m_Tracker.nLastState, record.nState);
        }
        // A user break must still be in the error code after the poll, so the caller sees it.
        if (row.error == LINK_USER_BREAK) {
            EXPECT_EQ(protocol.m_nError, LINK_USER_BREAK);
        }
        // A failed poll must always leave a nonzero error code for the caller.
        if (result == 0) {
            EXPECT_NE(protocol.m_nError, 0);
        }
    }
}

// Variant 7 is neither PayTel nor ITCARD. The check fails, records 7 in the tracker and leaves the
// sent flag as it was.
TEST(PayTelProgress, CheckReadyRefusesOtherVariants) {
    CPayTel_EFT protocol;
    protocol.m_bTransactionSent = true;
    EXPECT_EQ(protocol.CheckReady(7), 0);
    EXPECT_EQ(protocol.m_Tracker.nVariant, 7);
    EXPECT_TRUE(protocol.m_bTransactionSent);  // nothing else happened
}

}  // namespace
