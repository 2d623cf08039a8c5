// The Posnet thermal models as data: one row per model number (1-23, the number the drivers give
// the protocol object when they open it), holding every property the protocol object and the
// drivers ask about. Code asks for a property by name; no code outside this table tests a model
// number.
//
// A row names only where its model differs from the defaults below, which are what every model
// not listed for a property does; a model number outside 1-23 gets the defaults.
//
// The older driver's properties matter only on its own models (1-7, 9, 12), except the mode command
// and the dated daily report, which the newer driver reads too; the newer driver's properties
// matter only on its models (8-11, 13-23).
#pragma once

// How the older driver closes a receipt.
enum class PosnetClose {
    Plain,      // "$e" 1 with the total and the amount paid
    WithLines,  // "$e" 1 with the footer lines
    Discount,   // "$x", the extended close with the payment forms
};

// How the newer status reply marks a VAT slot that is not in use (-3.0) or exempt (-1.0).
enum class PosnetRateMarkers {
    Kept,        // the values as read
    Hundred,     // 101 unused, 100 exempt
    NinetyNine,  // 99.99 and 101 unused, 98.99 and 100 exempt
};

// How the newer driver puts the buyer's tax number on a receipt.
enum class PosnetTaxNumber {
    None,
    Command,   // "$z" after the opening
    Deferred,  // kept for the next "$y" close
    Printout,  // a "$w" printout before the opening
};

// How the newer driver prints a returnable-packaging line of PrintItem.
enum class PosnetPackaging {
    Amount,    // a packaging amount; returns are not printed
    Numbered,  // "$d" with the packaging number and quantity (the newer layout)
    ByNumber,  // the older numbered issue or return
};

// The layout of the top-up voucher printout.
enum class PosnetVoucher {
    Standard,   // printout 23
    Wide,       // printout 42, 24-column lines
    Telekarta,  // printout 23 with its own codes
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

    // ---- the newer driver ----

    // The status query of the newer set is "#s" "23" with a "2#X" reply and one rate more than its
    // pairs of fields; these models keep "#s" "7", "1#X", and their last three slots are fixed.
    bool bOlderStatusReply = false;
    PosnetRateMarkers eRateMarkers = PosnetRateMarkers::Hundred;
    // The rate read starts slot 7 as exempt.
    bool bExemptPreset = false;
    // Header kind 1 opens an invoice, kind 2 a receipt with the buyer's tax number (else the kinds
    // give header lines).
    bool bInvoiceGroup = false;
    // In the invoice group but takes no invoice.
    bool bRefusesInvoice = false;
    // An invoice ends with the plain close.
    bool bInvoiceClosePlain = false;
    // Sale lines keep their discount.
    bool bLineDiscounts = false;
    // Sale lines may carry a description of at most this many characters (0: never).
    int nDescriptionLength = 0;
    // A line without a description goes out as a description line all the same.
    bool bEmptyDescriptionSent = false;
    // The description line's cut of the description.
    int nDescriptionLineCut = 160;
    // The description line takes names up to 60 characters.
    bool bLongNames = false;
    // The description line's slot 7 is 'G' whatever the model's letter, and a line without a
    // discount adds a zero amount.
    bool bDescriptionLineOwnFields = false;
    PosnetTaxNumber eTaxNumber = PosnetTaxNumber::None;
    // The tax number of a receipt close is ended by '#' as well as started by it.
    bool bTaxNumberClosingHash = false;
    // The receipt end reads the payment list of the totals text.
    bool bPaymentList = false;
    // The named form of the "$y" close is the bare name cut to 16 (else "płat:" and the name).
    bool bPlainNamedForm = false;
    // Payment names lose the word "karta".
    bool bBlanksCardWord = false;
    // The "$y" close with the forms waits 1 s before its status (else 3 s).
    bool bShortFormsCloseWait = false;
    PosnetPackaging ePackaging = PosnetPackaging::Amount;
    // A packaging return of PrintItem prints as the packaging refund (with ePackaging Amount).
    bool bRefundsPackagingReturns = false;
    // An invoice address line longer than 40 is split over the two last lines when the middle one
    // is free.
    bool bSplitsLongAddress = false;
    // "$w" lines carry their code as a parameter of its own.
    bool bPrintoutLineCodes = false;
    // The "$w" close takes one parameter more.
    bool bPrintoutCloseExtra = false;
    PosnetVoucher eVoucher = PosnetVoucher::Standard;
};

inline constexpr int kPosnetModelCount = 23;

// The row of a model number; the defaults for any number outside 1-23.
const PosnetModel& PosnetModelRow(int model);
