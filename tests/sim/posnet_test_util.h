// Building the host's side of the conversation for the simulator's tests: frames with or without the
// check byte, written out here on their own so that the tests do not lean on the code they test.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "sim/posnet/posnet_simulator.h"

namespace posnet_test {

using sim::Bytes;

constexpr std::uint8_t kEsc = 0x1B;
constexpr std::uint8_t kEnq = 0x05;
constexpr std::uint8_t kDle = 0x10;
constexpr std::uint8_t kCan = 0x18;

inline Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }
inline std::string S(const Bytes& b) { return std::string(b.begin(), b.end()); }

inline std::string CheckHex(const std::string& body) {
    unsigned value = 0xFF;
    for (const unsigned char c : body) value ^= c;
    char text[3];
    std::snprintf(text, sizeof text, "%02X", value & 0xFF);
    return text;
}

// ESC 'P' body [check] ESC '\'.
inline Bytes Frame(const std::string& body, bool withCheck) {
    std::string f = "\x1bP" + body;
    if (withCheck) f += CheckHex(body);
    f += "\x1b\\";
    return B(f);
}

// Sends a frame, then ENQ; true when the printer reports the command accepted.
inline bool Command(sim::PosnetSimulator& printer, const std::string& body, bool withCheck = true) {
    printer.Feed(Frame(body, withCheck));
    const Bytes status = printer.Feed({kEnq});
    return status.size() == 1 && (status[0] & 0x04) != 0;
}

// A query frame; the body of the reply frame, or "" when the answer is not one well-formed frame.
inline std::string Query(sim::PosnetSimulator& printer, const std::string& body, bool withCheck) {
    const std::string answer = S(printer.Feed(Frame(body, withCheck)));
    if (answer.size() < 4 || answer.compare(0, 2, "\x1bP") != 0 || answer.compare(answer.size() - 2, 2, "\x1b\\") != 0)
        return "";
    return answer.substr(2, answer.size() - 4);
}

}  // namespace posnet_test
