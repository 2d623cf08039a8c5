/*
 * Implements the three WinIo entry points and the test controls over one process-wide State, each
 * call taking its mutex first. Each WinIo entry point appends a formatted line to the log and
 * returns 1. SetPortVal stores into the port map that GetPortVal reads, and WinIoFake_SetPort
 * seeds that map without logging.
 */
#include "tests/support/winio_fake.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "standin/winio/winio.h"

namespace {

struct State {
    std::mutex lock;
    std::vector<std::string> calls;
    std::map<uint16_t, uint32_t> ports;
    uint64_t (*now)(void) = nullptr;
    std::string returned;
};

// Function-local static, built on first use and shared by every entry point in the process.
State& S() {
    static State state;
    return state;
}

// Callers already hold s.lock; the stamp is added only while a time source is set.
void Log(State& s, const char* text) {
    std::string line = text;
    if (s.now) line += " @" + std::to_string(s.now());
    s.calls.push_back(line);
}

}  // namespace

extern "C" {

DL_EXPORT int DL_STDCALL InitializeWinIo(void) {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    Log(s, "InitializeWinIo()");
    return 1;
}

DL_EXPORT int DL_STDCALL GetPortVal(uint16_t port, uint32_t* value, uint8_t size) {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    const auto it = s.ports.find(port);
    // A port never set reads 0; size is only logged and never masks the value, so a stored 0x1234
    // read with size 1 still gives 0x1234.
    const uint32_t v = it == s.ports.end() ? 0 : it->second;
    // A null value pointer still logs the read.
    if (value) *value = v;
    char text[64];
    std::snprintf(text, sizeof text, "GetPortVal(0x%X,%u)=0x%X", port, static_cast<unsigned>(size), v);
    Log(s, text);
    return 1;
}

DL_EXPORT int DL_STDCALL SetPortVal(uint16_t port, uint32_t value, uint8_t size) {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    s.ports[port] = value;
    char text[64];
    std::snprintf(text, sizeof text, "SetPortVal(0x%X,0x%X,%u)", port, value, static_cast<unsigned>(size));
    Log(s, text);
    return 1;
}

DL_EXPORT void WinIoFake_Reset(void) {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    // The time source survives a reset; only WinIoFake_SetTimeSource(nullptr) clears it.
    s.calls.clear();
    s.ports.clear();
}

DL_EXPORT void WinIoFake_SetPort(uint16_t port, uint32_t value) {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    s.ports[port] = value;
}

DL_EXPORT void WinIoFake_SetTimeSource(uint64_t (*now)(void)) {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    s.now = now;
}

DL_EXPORT int WinIoFake_CallCount(void) {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    return static_cast<int>(s.calls.size());
}

DL_EXPORT const char* WinIoFake_Call(int index) {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    // A negative index or one at or past the log's end gives nullptr.
    if (index < 0 || index >= static_cast<int>(s.calls.size())) return nullptr;
    // Copied into returned so that the pointer stays valid after the lock is released; the next
    // lookup overwrites it.
    s.returned = s.calls[static_cast<std::size_t>(index)];
    return s.returned.c_str();
}

}  // extern "C"
