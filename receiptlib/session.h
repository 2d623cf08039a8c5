// The one session of libquorra: a receipt printer of the Dravo family per process. Every export and
// the power-status thread share this record; the host calls the exports from one thread at a time,
// and only the exchange (engine.h) and the power state are guarded against the power-status thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace quorra {

using QvAsyncShowFunc = void (*)(int code, const char* classText, const char* detailText);
using QvAsyncHideFunc = void (*)();
using QvPowerStatusFunc = void (*)(int state);

// Results of the exports.
enum QvResult { kQvDone = 0, kQvNotStarted = -1, kQvError = -2, kQvNotSupported = -3, kQvNotImplemented = 1 };

// Library error codes (qvError).
enum QvCode {
    kCodeOk = 0,
    kCodeFiscal = 257,
    kCodeResources = 258,
    kCodeNotInitialised = 259,
    kCodeDisplay = 513,
    kCodeCommunication = 514,
    kCodeBattery = 515,
    kCodeOther = 769,
    kCodeOrder = 770,
    kCodeRange = 771,
    kCodeTaxRate = 772,
    kCodeDayOpen = 777,
    kCodeDayClosed = 778,
    kCodeDocumentOpen = 779,
    kCodeReceiptNotOpen = 780,
    kCodePaperOut = 784,
    kCodeDiscount = 811,
    kCodeBusy = 812,
};

// One stored payment line of the open receipt.
struct QvPayment {
    int form = 0;
    long extra = -1;
    std::string text;
    long amount = 0;
};

// A static footer line: its attribute (alignment and size) and text.
struct QvFooter {
    std::string attribute = "L0";
    std::string text;
};

// The capability profile of the identified printer, with the adjustments of its model.
struct QvProfile {
    int kind = 0;           // 0 the KV-64 profile, 1 the KV-47 profile
    const char* name = "";  // "KV-64" or "KV-47": display and drawer tables
    int itemNameLength = 20;
    int headerLines = 6;
    int receiptWidth = 38;
    int idleValue = 96;  // of the error-number answer's byte 0, after idleMask
    int idleMask = 0xFC;
    int paperMask = 3;  // of the paper query
    int maskA = 32;     // the two stations' paper masks
    int maskB = 64;
    int footerWidth = 21;
    int extendedFooterLines = 0;
    int extendedFooterWidth = 0;
    int lineLimitR = 15;
    int staticFooterLines = 4;
    bool receiptEndExtension = false;
    int dayRecordCapacity = 3696;
    bool graphicBeforeHeader = false;
    int endTimeoutMs = 3000;  // "E"
    // The customer display as the profile has it (copied to the active set by qvDefFiscalDisp).
    int displayWidth = 9;
    int displayLines = 1;
    std::string displayChars = "1234567890.- ";  // empty: every byte 0x20-0xFE
    bool displaySuppressNames = true;
    bool displayClosing = true;
    bool displayDotPacking = true;
};

struct QvSettings {
    std::string logFolder;  // ends in '/' or '\' when not empty
    std::string returnTicketLayout;
    bool nonFiscalReturn = false;
    long returnTicketSignature = 0;
    long pawnOnScreen = 0;
    long logBackups = 0;
    unsigned long logSizeLimit = 0;
    std::string cuponTypeTitleLines;
    bool printPosIdChange = false;
    bool win7Cache = false;
    std::string ecashProviderInfo;
    bool amountDiscountOnSubtotal = false;
    bool shutdownOnLowBattery = false;
    long lineFeed = 0;
    long drawerOpenTime = 500;
    long baudRate = 9600;
    bool baudRateDetection = true;
    bool dgcBoostSignature = false;
    long loyaltyFooterType = 0;
    bool printAdditionalEftInfo = false;
    bool omitPosDefinition = false;
    long useStaticFooters = -1;
    bool omitCaseChangeInComment = false;
    std::string refundTicketLayout;
    bool printNipOnCashierLine = false;
    long nonFiscalGraphicsBeforeHead = -1;
};

// qvDefConfigParam's numbered settings.
struct QvConfig {
    bool euroHeading = false;           // 1
    std::atomic<int> presenceCheck{0};  // 2 (read by the power-status thread too)
    long id5 = 0;                       // 5
    std::string discountLine;           // 6
    long slipOption = 0;                // 8
    long secondReturnSlip = 0;          // 9
    bool subtotalNetDiscount = false;   // 10
    long cutter = 0;                    // 12
    long anyCommandDelayMs = 100;       // 14
};

// qvSetExtraData's sticky values.
struct QvExtraData {
    std::string promo[2];
    long sprNumber = 0;
    bool sprSet = false;
    long gcCountdown = 0;
    std::string lineN;
    std::string returnText;
    std::string type6;
    char layoutChar = 0;
    std::string barcode;
    long barcodeValue = -1;
    std::string buyerNip;
    std::string lineO;
    std::string closingBlock;
};

// The customer display settings in use.
struct QvDisplay {
    int width = 0;
    int lines = 1;
    std::string chars;
    bool suppressNames = true;
    int spare = 0;
};

// The VAT invoice kept between its calls (one at a time).
struct QvInvoice {
    int state = 0;  // 0 none, 1 started, 2 a line printed
    int linesPerPage = 0;
    int counter = 0;  // lines counted on the current page
    int page = 1;
    int items = 0;                             // numbered lines printed
    std::string label = std::string(20, ' ');  // the copy label, kept across start calls
    int blankLines = 0;
    std::string number, receiverSuffix, paymentText, dueDate;
    int paperWaitMs = 0;
    int printWaitMs = 0;
};

struct QvSession {
    // Lifecycle.
    bool startComplete = false;
    bool ready = false;
    int lastError = 0;

    // Link.
    int transport = 0;  // 0 serial, 1 TCP
    int port = 0;
    std::string address;
    int tcpPort = 0;
    int timeoutMs = 0;  // of the next exchange; 0: 10000
    int delayMs = 0;
    int busyCount = 0;
    bool errorQueryArmed = true;
    // What the power-status thread last reported to the host (bit 0 power, bit 1 battery, or 3 for a
    // printer that does not answer). Both flags together also read 3, so whether the printer answers
    // is kept apart in notAnswering, which alone stops the exchanges.
    std::atomic<int> powerState{0};
    std::atomic<bool> notAnswering{false};

    // Identity.
    int model = 0;
    int subModel = 0;
    std::string family, variant, edition, firmware, modelName;
    bool newerSet = false;
    bool extendedError = false;
    bool familyFY = false;
    bool wideFooter = false;
    bool wideStatusDisplay = false;
    int amountDecimals = 2;
    QvProfile profile;
    QvDisplay display;
    int drawerKind = 0;
    bool cutterFitted = false;
    std::string headerCopy;

    // Host side.
    QvAsyncShowFunc show = nullptr;
    QvAsyncHideFunc hide = nullptr;
    std::atomic<QvPowerStatusFunc> powerCallback{nullptr};
    bool settingsLoaded = false;
    QvSettings settings;
    QvConfig config;
    QvExtraData extra;

    // Receipt state the start touches.
    bool receiptOpen = false;
    long runningTotal = 0;
    long netDiscount = 0;
    bool cashierLineDue = false;

    // The open receipt and the day (receipt.cpp).
    bool receiptInvoice = false;
    long letterTotals[7] = {};
    int infoLines = 0;
    std::vector<QvPayment> payments;
    std::string tillText, cashierNumber, cashierText, cashierLine;
    bool posDefined = false;
    std::string dayHeader;
    QvFooter footers[10];
    int extraFooterType = 0;
    std::string extraFooter;
    long lastDay = -1;
    int lastDayIndex = 0;
    QvInvoice invoice;
    std::string refundSum;  // the refund document's sum text, from its begin to its end
    // The second currency beside the receipt totals: its name (up to 51) and rate.
    std::string secondCurrencyName;
    long secondCurrencyRate = 0;

    // Non-fiscal documents (form.cpp): the raw result of the first failed line of the document.
    int pendingFormError = 0;
};

QvSession& Session();

// The decimal separator of the identified model: '.' on models 30 and 31, else ','.
char DecimalSeparator();

}  // namespace quorra
