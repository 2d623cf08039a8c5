// The protocol engine: the one frame buffer, the exchange under the exchange lock with its busy wait,
// the printer's error query after a refusal, the mapping of the printer's error numbers to library
// codes, and the opening of the serial (with baud detection) and TCP links at session start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace quorra {

constexpr std::uint8_t kAck = 0x06;
constexpr std::uint8_t kNak = 0x15;
constexpr std::uint8_t kEsc = 0x1B;
constexpr int kFrameCapacity = 512;

// QvFrameBuffer: the command being built, then the answer read into it. Appends past 512 bytes are
// dropped and mark the frame as overflowing: its exchange then fails (771) before anything is sent.
struct QvFrameBuffer {
    std::uint8_t data[kFrameCapacity + 1] = {};
    int length = 0;
    int firstByte = 0;
    bool overflow = false;

    void Reset() {
        length = 0;
        overflow = false;
    }
    void AppendByte(std::uint8_t b) {
        if (length >= kFrameCapacity) {
            overflow = true;
            return;
        }
        data[length++] = b;
    }
    void AppendBytes(const void* bytes, std::size_t count) {
        const auto* p = static_cast<const std::uint8_t*>(bytes);
        for (std::size_t i = 0; i < count; ++i) AppendByte(p[i]);
    }
    void AppendText(const std::string& text) { AppendBytes(text.data(), text.size()); }
    // ESC, the code byte, then the text; 0x80 starts a new frame.
    void Command(std::uint8_t code, const std::string& text = {}) {
        if (code == 0x80) Reset();
        AppendByte(kEsc);
        AppendByte(code);
        AppendText(text);
    }
    // A quick query: ESC '+' and its byte, as a new frame.
    void Query(std::uint8_t byte) {
        Reset();
        AppendByte(kEsc);
        AppendByte('+');
        AppendByte(byte);
    }
    // A framed command: ESC 0x80 and the mnemonic (the fields and End follow).
    void Begin(const std::string& mnemonic) { Command(0x80, mnemonic); }
    void Mark(std::uint8_t marker) { Command(marker); }  // ESC 0x81 or ESC 0x82
    void End() { Command(0x83); }
};

QvFrameBuffer& Frame();
// The exchange lock: lives for the process (an exchange before any start finds it too).
std::mutex& QvExchangeLock();

// The busy wait of an exchange keeps polling a printer that reports paper out or its cover open for as
// long as a notice is up, at most this many rounds of a second; then the transport exchange ends with
// kBusyLimit and QvExchange with kRawBusyLimit, which maps to kCodeBusy ("printer busy").
constexpr int kStalledRoundsLimit = 300;
constexpr int kBusyLimit = 2;
constexpr int kRawBusyLimit = -10;

// Settings for the next exchange only.
void QvSetExchange(int timeoutMs, int delayMs = 0, int busyCount = 0);

// 0 done; -1 transport failure, time-out or a printer known not to answer; kRawBusyLimit the busy wait
// gave up; -3 an answer of another length than expected (expectedLength < 0: any); -5 NAK.
int QvExchange(int expectedLength);
int QvExchangeChecked(int expectedLength);
int QvQueryPrinterError();
int QvMapPrinterError(int raw);
int QvCheckResult(int raw);
int QvTransportExchange(const std::uint8_t* frame, int length, std::uint8_t* answer, int capacity, int& answerLength,
                        int& firstByte, int timeoutMs, int busyCount);
int QvOpenSerialLink(int port);
int QvOpenTcpLink(const char* addressText);

// The status-bit test behind the paper query: set is 1 when the paper (or the station of mask) reads
// out. Mask 0 never and 255 always, without a query; a negative mask -m reads set when not all bits of
// m are set. Returns 0, or the failing exchange's raw result.
int QvStatusBitTest(int mask, int& set);

// Sleeps on the library's clock.
void QvSleep(unsigned ms);

}  // namespace quorra
