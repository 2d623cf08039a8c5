// The operations behind libquorra's exports, without the exports' log lines: session start and stop,
// the printer identification and the model table, the state reads and waits the start uses, and the
// few document operations it calls to bring a printer to a known idle state. Each returns what its
// export returns (0, -1, -2 with the session's last error set, 1).
#pragma once

#include <string>

#include "receiptlib/session.h"

namespace quorra {

// One row of the model table: the profile a model takes (-1: refused) and its own adjustments.
struct QvModelRow {
    int model;
    int profileKind;       // 0 KV-64, 1 KV-47, -1 refused before a profile
    bool newerSet;
    int footerWidth;       // 0: by the wide-footer bit
    int receiptWidth;      // 0: the profile's
    int wideReceiptWidth;  // on wide paper (models 70, 74), else 0
    int extFooterLines;
    int extFooterWidth;    // 0: the receipt width
    int wideExtFooterWidth;
    int lineLimitR;
    int staticFooterLines;
};
// The row of a model; nullptr for a model outside 1-74.
const QvModelRow* QvModelRowOf(int model);
// Whether this library drives the model (a profile and not below 30).
bool QvModelDriven(int model);
// The model name by the family code and edition code, cut to size characters.
std::string QvModelNameOf(const std::string& family, const std::string& edition, std::size_t size);
// Fills the profile of the identified printer (model, identity fields and wide-footer bit set).
void QvApplyProfile(QvSession& s, bool widePaper);

int QvStartSession(const char* title, int transport, int port, const char* address);
void QvStopSession();
void QvStopPowerThread();

// Printer-state routines.
int QvReadStatusRecord(unsigned char (&record)[74]);  // ESC '+' 0x0A: raw result
int QvReadDeviceStatus(unsigned char (&status)[8]);   // ESC '+' 0x0C: raw result
int QvReadReadyBits(int& a, int& b);
int QvWaitReady(int limitMs);
bool QvIsIdleStatus(int expected);
int QvReadProperty(const char* name, std::string& value);  // "%r": raw result

// Operations the start calls (results as their exports').
int QvStornoTicket();
int QvAnulujFakture();
int QvDefDrawer(int kind, int value);
int QvDefFiscalDisp(int kind, int value);
int QvDispConsumerLogo(const char* text1, const char* text2);
int QvGetModelName(int size, char* text);

// The qvStat exports' reads: 0 with the flag, else -2 with the last error set.
int QvStatMode(int& mode);
int QvStatShift(int& flag);
int QvStatReceipt(int& flag);
int QvStatDocument(int& flag);
int QvStatNoPaper(int& flag);
int QvStatCoverOpened(int& flag);
int QvStatNoPaperExt(int& flag);

// A host text as the printer gets it: at most width bytes, ESC as a blank; NULL is empty.
std::string QvHostText(const char* text, std::size_t width);

}  // namespace quorra
