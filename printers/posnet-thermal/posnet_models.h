// The Posnet thermal models as data: one row per model number (1-23, the number the drivers give
// the protocol object when they open it), holding every property the protocol object and the
// drivers ask about. Code asks for a property by name; no code outside this table tests a model
// number.
//
// A row names only where its model differs from the defaults below, which are what every model
// not listed for a property does; a model number outside 1-23 gets the defaults.
//
// The older driver's properties matter only on its own models (1-7, 9, 12); on the other rows they
// keep the defaults, which is what that driver does for a model it does not know. The newer
// command set's groups (header lines, invoices, line discounts, item descriptions, payment lists)
// become further columns when its driver is built.
#pragma once

// How the older driver closes a receipt.
enum class PosnetClose {
    Plain,      // "$e" 1 with the total and the amount paid
    WithLines,  // "$e" 1 with the footer lines
    Discount,   // "$x", the extended close with the payment forms
};

struct PosnetModel {
    // ---- protocol object ----

    // "$d" frames whose parameters begin with "6", "7", "10" or "11" (the packaging entries) carry
    // the check byte; otherwise only "$d" "6" exactly does.
    bool bCheckOnPackagingFrames = false;
    // The rate letter of VAT slot 7.
    char cSlotSevenLetter = 'G';
    // The quantity field of a sale line carries the unit.
    bool bUnits = false;
    // Units go through the "m2"/"m3" spelling before they are sent.
    bool bNormalisesUnits = false;
    // Sale lines wait until the printer is ready, and ask for the status again when it was busy.
    bool bWaitsForPrinter = false;
    // A cash amount above 0 but below the total is sent as 0 by the plain close.
    bool bDropsShortCash = false;
    // The status query: mnemonic and parameters.
    const char* pszStatusQuery = "#s";
    const char* pszStatusParameters = "1";
    // The version reply may echo "2#R" or "3#R" as well as "1#R".
    bool bVersionEchoAnyLine = false;
    // The printer answers the clock query ("#c"); without it the clock reads "00.00.00".
    bool bClockQuery = true;
    // The status reply holds up to seven VAT rates and eight amounts (otherwise six and seven).
    bool bEightRates = false;
    // A status rate of 99.99 marks a slot not in use.
    bool bRate9999Unused = false;
    // The exempt slot comes back as a seventh rate of 0.
    bool bExemptReadAsZero = false;
    // Slots 5-7 read as exempt, 0 % and unused whatever the reply says.
    bool bFixedLastSlots = false;
    // The printer status starts with the DLE enquiry.
    bool bDleInStatus = true;
    // The periodic report's parameters end after the second date (kind 11 adds ";1").
    bool bShortPeriodicReport = false;
    // No packaging return slip ("#w"): the return goes on a receipt of its own.
    bool bPackagingSlipAsReceipt = false;

    // The model families of the printer documentation.
    bool bFamily17 = false;  // 17, 19-22
    bool bFamily18 = false;  // 18, 23
    bool bFamily22 = false;  // 20-22

    // ---- the older driver ----

    // The mode command ("#e" 0, a second try on failure) before receipts and status reads.
    bool bModeFirst = false;
    // Packaging amounts of a receipt go out as numbered packaging sale lines that take a line number.
    bool bNumberedPackagingLines = false;
    // A packaging line of PrintItem is an issue or return under the number its name starts with.
    bool bPackagingByNumber = false;
    // The receipt end accepts only payment kinds 0, 2 and 4.
    bool bChecksPaymentKind = false;
    // The receipt end prints the refunded deposits as a packaging line and counts the deposits
    // into the total.
    bool bDepositsInTotal = false;
    PosnetClose eClose = PosnetClose::Plain;
    // The status read asks the printer for its name ("#v"); otherwise it is "POSNET DF-300".
    bool bReadsVersion = false;
    // The daily report is the dated "#r" ("#r" 9 otherwise).
    bool bDatedDailyReport = false;
};

inline constexpr int kPosnetModelCount = 23;

// The row of a model number; the defaults for any number outside 1-23.
const PosnetModel& PosnetModelRow(int model);
