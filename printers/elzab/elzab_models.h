// The Elzab models as data: one row per model number (the number the drivers give the protocol
// object when they open or attach the link), holding every property the protocol object and the
// drivers ask about. Code asks for a property by name; no code outside this table tests a model
// number.
//
//   model  device types            driver
//   0      204, 228                FP-600
//   1      203                     FP-600
//   3      240, 259, 260           FP-600 (240), Mera (259, 260)
//   5      272, 273                Mera
//   6      274                     Mera
//   7      none (kept as 8)        Mera
//   8      278, 283                Mera
//
// A model number without a row gets the defaults below: a serial printer with CTS handshake and
// none of the drivers' model rules.
#pragma once

struct ElzabModel {
    // ---- link ----

    // The serial line waits for CTS before it writes.
    bool bCtsHandshake = true;
    // The printer can be reached over TCP as well as over the serial line.
    bool bTcpLink = false;
    // The networked printers: invoices open with 'J' and take their buyer as an 'L' block.
    bool bNetwork = false;
    // Error codes the protocol does not name read as the TCP link words them (otherwise as the
    // serial link and the shared table do).
    bool bTcpErrorTexts = false;
    // Footer code 'A': the width of its text, and whether the padded block goes out trimmed.
    int nFooterAWidth = 16;
    bool bTrimFooterA = false;

    // ---- FP-600 driver ----

    // The printer needs a second after every sale line.
    bool bPauseAfterLine = false;
    // Several sale lines are closed with command 0x80.
    bool bEndOfLines = false;
    // A transfer payment goes out as a payment line (0x81) in place of its footer line.
    bool bTransferLine = false;

    // ---- Mera driver ----

    // Sale lines may carry three description lines (command 0x04).
    bool bDescriptions = false;
};

// The row of a model number; the defaults for a number without one.
const ElzabModel& ElzabModelRow(int model);
