// A recording stand-in for libquorra's six functions that libnorrat binds. Placed beside a test
// build of libnorrat as libquorra.so, it logs every call (one line each) and answers as the test
// queues: by default qvStart4 gives 0 and qvAnyCommand gives 0 with the rate table for ESC 0x80 'L'
// "N" and a bare ACK for everything else. Built without qvParMessage (QUORRA_FAKE_PARTIAL) it is a
// library that lacks one of the six.
//
// Log lines: "qvStart4(<title>,<address>)", "qvStart(<title>,<port>)", "qvStop()",
// "qvAnyCommand(<frame, bytes below 0x20 and from 0x7F as \xNN>,<capacity>,<time-out>)".
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "dl_abi.h"

namespace {

struct Answer {
    int result;
    std::vector<unsigned char> reply;
};

std::mutex g_lock;
std::vector<std::string> g_calls;
std::deque<Answer> g_answers;
int g_startResult = 0;
std::string g_returned;

std::string Escaped(const unsigned char* bytes, int length) {
    std::string out;
    char hex[8];
    for (int i = 0; i < length; ++i) {
        if (bytes[i] >= 0x20 && bytes[i] < 0x7F) {
            out += static_cast<char>(bytes[i]);
        } else {
            std::snprintf(hex, sizeof hex, "\\x%02X", bytes[i]);
            out += hex;
        }
    }
    return out;
}

}  // namespace

extern "C" {

DL_EXPORT void QuorraFake_Reset(void) {
    std::lock_guard hold(g_lock);
    g_calls.clear();
    g_answers.clear();
    g_startResult = 0;
}

DL_EXPORT void QuorraFake_Queue(int result, const unsigned char* reply, int length) {
    std::lock_guard hold(g_lock);
    g_answers.push_back({result, std::vector<unsigned char>(reply, reply + (length > 0 ? length : 0))});
}

DL_EXPORT void QuorraFake_StartResult(int result) {
    std::lock_guard hold(g_lock);
    g_startResult = result;
}

DL_EXPORT int QuorraFake_CallCount(void) {
    std::lock_guard hold(g_lock);
    return static_cast<int>(g_calls.size());
}

DL_EXPORT const char* QuorraFake_Call(int index) {
    std::lock_guard hold(g_lock);
    if (index < 0 || index >= static_cast<int>(g_calls.size())) return nullptr;
    g_returned = g_calls[static_cast<std::size_t>(index)];
    return g_returned.c_str();
}

DL_EXPORT int DL_STDCALL qvStart(const char* title, int port) {
    std::lock_guard hold(g_lock);
    g_calls.push_back(std::string("qvStart(") + (title ? title : "") + "," + std::to_string(port) + ")");
    return g_startResult;
}

DL_EXPORT int DL_STDCALL qvStart4(const char* title, const char* address) {
    std::lock_guard hold(g_lock);
    g_calls.push_back(std::string("qvStart4(") + (title ? title : "") + "," + (address ? address : "") + ")");
    return g_startResult;
}

DL_EXPORT int DL_STDCALL qvStop(void) {
    std::lock_guard hold(g_lock);
    g_calls.push_back("qvStop()");
    return 0;
}

DL_EXPORT int DL_STDCALL qvAnyCommand(int length, const unsigned char* command, int capacity, unsigned char* reply,
                                      int* replyLength, int timeoutMs) {
    std::lock_guard hold(g_lock);
    g_calls.push_back("qvAnyCommand(" + Escaped(command, length) + "," + std::to_string(capacity) + "," +
                      std::to_string(timeoutMs) + ")");
    Answer a{0, {0x06}};
    if (!g_answers.empty()) {
        a = g_answers.front();
        g_answers.pop_front();
    } else if (length >= 4 && command[2] == 'L' && command[3] == 'N') {
        const std::string rates = std::string("N2300080005000000") + "????" + "????" + "====";
        a.reply.assign(rates.begin(), rates.end());
    }
    const int n = static_cast<int>(a.reply.size()) < capacity ? static_cast<int>(a.reply.size()) : capacity;
    if (n > 0) std::memcpy(reply, a.reply.data(), static_cast<std::size_t>(n));
    *replyLength = n;
    return a.result;
}

DL_EXPORT int DL_STDCALL qvError(void) { return 0; }

#ifndef QUORRA_FAKE_PARTIAL
DL_EXPORT int DL_STDCALL qvParMessage(int, char* classText, char* detailText) {
    if (classText) classText[0] = 0;
    if (detailText) detailText[0] = 0;
    return 0;
}
#endif

}  // extern "C"
