// CElavonClient: the calls the Elavon service makes of the PIN-entry device (PED), through the
// same operations libbrisko's Elavon exports run. Every call opens its own connection to the PED
// and blocks until the PED has answered, the operation's time-out passed, or the job's break event
// ended the wait.
//
// The client carries its PED (address and TLS switch) and the break event itself, rather than
// setting them in libbrisko's process-wide settings before each call: two jobs at once (libnorrat
// and libtendra in one host, or the remote server serving both) each reach their own PED, and a
// user break ends a PED wait at once.
//
// Of the answers only what the service uses is taken out, each text bounded by its field; the rest
// of every answer record (the card number among it) is wiped before its memory is given back, and
// nothing of it is written anywhere.
//
// This is a class of its own, apart from the protocol object, because libbrisko's header names
// transaction-step and state enumerations of its own that the payment-terminal frame names too.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "cardterm/ped_settings.h"

class CElavonClient {
public:
    // The transaction request record (ElavonTransactionRequest) and the offsets of the fields the
    // service fills, each with the width its text may take including the NUL.
    static constexpr std::size_t kRequestSize = 213;
    using Request = std::array<char, kRequestSize>;
    static constexpr std::size_t kRequestIdAt = 0;
    static constexpr std::size_t kAmount1At = 3;
    static constexpr std::size_t kAmount2At = 16;
    static constexpr std::size_t kLabel1At = 55;
    static constexpr std::size_t kLabel2At = 75;
    static constexpr std::size_t kTypeAt = 135;

    // Transaction types of the request.
    static constexpr const char* kTypeSale = "0";
    static constexpr const char* kTypeRefund = "1";
    static constexpr const char* kTypeSaleWithCashBack = "5";

    // The largest amount a request carries, in grosz: an unsigned 32-bit value.
    static constexpr double kMaxGrosz = 4294967295.0;

    // What the service reads of a transaction answer.
    struct TransactionAnswer {
        std::string status;         // the transaction status, two decimal digits
        std::string authorisation;  // the authorisation code
        std::string firstAmount;    // twelve digits, grosz
        std::string secondAmount;   // twelve digits, grosz
        std::string reference;      // the transaction number, 1-16 digits
    };

    // The request of one transaction: the record zeroed, then the request identifier (0-99, two
    // digits), and by the amount's sign a sale (with cash-back when that is above 0) or a refund of
    // the amount's magnitude. False, with the record zeroed, when an amount cannot be sent: not a
    // number, or more grosz than the record carries.
    static bool BuildRequest(int requestId, double amount, double cashBack, Request& request);
    // An amount as twelve digits of grosz (the integer part of amount × 100 + 0.1); false when it is
    // not a number, negative, or above kMaxGrosz grosz.
    static bool AmountDigits(double amount, std::string& digits);
    // A request identifier 0-99 as two digits.
    static std::string RequestIdText(int requestId);
    // The IPv4 address (first octet in bits 31-24) as a dotted text of unsigned octets.
    static std::string AddressText(std::uint32_t address);

    // A client of the PED at address (first octet in bits 31-24; 0: none, every call fails with
    // "no connection") with TLS as asked; breakFd becomes readable when the job is broken off (-1:
    // no break).
    CElavonClient(std::uint32_t address, bool tls, int breakFd);
    // Whether an address is one the PED can be reached at (the exports' rule for address texts).
    static bool IsTerminalAddress(std::uint32_t address);

    // The operations. Each returns its ElavonResultCode (0 success).
    // The answer's fields are filled on success only.
    int DoTransaction(const Request& request, TransactionAnswer& answer) const;
    // The request identifier of the PED's last transaction (on success).
    int GetLastRequestId(std::string& requestId) const;
    int DoSettlement(int requestId) const;
    int GetPedState(unsigned char& state) const;

private:
    PedTarget m_target;
    int m_breakFd;
};
