// A Posnet thermal fiscal printer, simulated for tests and for the demo. It is independent of the
// driver: it decodes the host's bytes with its own code, so that a misreading in the driver cannot
// hide in a shared helper. It is transport-free: Feed takes the bytes the host sent and returns the
// bytes the printer answers; the pty and TCP adapters (and the devsim program) move them.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace sim {

using Bytes = std::vector<std::uint8_t>;

// One frame the printer received.
struct PosnetFrame {
    std::string parameters;  // "0", "1;00", ... ("" when none)
    std::string mnemonic;    // "$h", "#s", ...
    std::string data;        // the bytes between the mnemonic and the check (or the end)
    bool hasCheck = false;   // two hexadecimal digits were present
    bool checkOk = false;    // they matched
    Bytes raw;               // the whole frame, ESC 'P' .. ESC '\'
};

class PosnetSimulator {
public:
    // model: the Posnet model number 1-23 the printer behaves as (check-presence rule, replies).
    explicit PosnetSimulator(int model);

    // The host's bytes in, the printer's answer out (possibly empty). Bytes of an incomplete frame
    // are kept until the rest arrives. Thread-safe.
    Bytes Feed(const Bytes& in);

    // Every frame received, in order.
    std::vector<PosnetFrame> Frames() const;
    // The receipt in progress or last closed.
    bool ReceiptOpen() const;
    int ReceiptsClosed() const;
    std::vector<std::string> ReceiptLines() const;  // the data of every accepted sale line of the current/last receipt

    // Misbehaviour on request.
    void Refuse(const std::string& mnemonic);  // commands with this mnemonic are not accepted (ENQ bit 2 clear)
    void SetSilent(bool silent);               // nothing is answered at all
    enum class BrokenReply { None, BadStart, NoEscape, BadEnd };
    void SetBrokenReply(BrokenReply kind);     // query replies come back broken this way
    void SetPaperOut(bool on);                 // DLE bit 1
    void SetMechanismError(bool on);           // DLE bit 0
    void SetOffline(bool on);                  // DLE bit 2 clear

private:
    mutable std::mutex m_mutex;
    // (state of the simulated printer)
};

}  // namespace sim
