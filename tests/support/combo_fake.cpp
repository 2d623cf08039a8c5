/*
 * Records and scripts the sixteen POS_ functions for tests, with ComboFake_ functions to steer and
 * inspect them. Each POS_ call takes the one mutex in the shared State, appends a text line to the
 * log, and, except for GetError and DestroyRequest, looks up the rules added by ComboFake_Fail for
 * a code to return. Handles are counters offset into one range per kind, so the log can show them
 * as h1, d1 or r1. Requests live in a map keyed by their handle. Their answers come from value
 * lists kept per request name, and each request pops them in order. ComboFake_Reset returns
 * everything to the starting state.
 */
#include "tests/support/combo_fake.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "standin/poscombo/poscmbth.h"

namespace {

// Handles are small numbers in one range per kind, never dereferenced.
constexpr std::uintptr_t kHandleBase = 0x10000;
// A handle is accepted by Name only strictly between a base and base plus kRange, so the first of
// each kind is base + 1.
constexpr std::uintptr_t kDeviceBase = 0x20000;
constexpr std::uintptr_t kRequestBase = 0x30000;
constexpr std::uintptr_t kRange = 0x10000;

// A rule matches by function name, optionally by request name and by a substring of the request's
// params. It lets its first skip matching calls pass, then returns code for up to times calls.
struct Rule {
    std::string function;
    std::string request;  // "" any
    std::string part;     // "" any
    int code;
    int skip;
    int times;  // 0: for ever
    int seen = 0;
    int used = 0;
};

// popped counts the values PopResponseValue has already handed out for this request.
struct Request {
    std::string name;
    std::string params;
    std::size_t popped = 0;
};

// Every field is read and written only under mutex, which each extern function takes for its whole
// body.
struct State {
    std::mutex mutex;
    std::vector<std::string> log;
    // Holds the string that ComboFake_Call returns, so the pointer stays valid until the next
    // ComboFake_Call.
    std::string returned;
    std::vector<Rule> rules;
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> values;
    std::map<std::uintptr_t, Request> requests;
    unsigned handles = 0;
    unsigned devices = 0;
    unsigned requestCount = 0;
    int lastError = 0;

    State() { Reset(); }
    void Reset() {
        log.clear();
        rules.clear();
        values.clear();
        requests.clear();
        handles = devices = requestCount = 0;
        lastError = 0;
        // After each reset, requests named "vatget" answer these seven pairs in this order.
        values["vatget"] = {{"va", "23"},  {"vb", "8"},   {"vc", "5"},  {"vd", "0"},
                            {"ve", "101"}, {"vf", "101"}, {"vg", "100"}};
    }
};

// Destroyed when the program ends or the shared build is unloaded.
State& TheState() {
    // Built on first use, so rules and values survive between calls until ComboFake_Reset.
    static State state;
    return state;
}

// Gives "0" for null and prefix plus offset inside a range, so 0x30002 prints as "r2". Anything
// else gets "?" with the full value.
std::string Name(const void* p) {
    const auto v = reinterpret_cast<std::uintptr_t>(p);
    if (v == 0) return "0";
    const char* prefix = "?";
    std::uintptr_t base = 0;
    if (v > kHandleBase && v < kHandleBase + kRange) prefix = "h", base = kHandleBase;
    else if (v > kDeviceBase && v < kDeviceBase + kRange) prefix = "d", base = kDeviceBase;
    else if (v > kRequestBase && v < kRequestBase + kRange) prefix = "r", base = kRequestBase;
    return prefix + std::to_string(v - base);
}

// Keeps a null pointer out of std::string construction and shows it in the log as "(null)".
std::string Text(const char* s) { return s ? s : "(null)"; }

// The scripted code of this call, 0 when none applies.
int Scripted(State& st, const char* function, const Request* request) {
    // Rules are tried in the order they were added, and the first active match wins.
    for (Rule& rule : st.rules) {
        if (rule.function != function) continue;
        if (!rule.request.empty() && (!request || request->name != rule.request)) continue;
        if (!rule.part.empty() && (!request || request->params.find(rule.part) == std::string::npos)) continue;
        // seen counts every match, spent or not. With skip 1 and times 2, call 1 gives 0, calls 2
        // and 3 give the code, and call 4 falls through to the next rule or 0.
        if (rule.seen++ < rule.skip) continue;
        if (rule.times != 0 && rule.used >= rule.times) continue;
        ++rule.used;
        return rule.code;
    }
    return 0;
}

// Gives nullptr for a handle that was never made or was destroyed, so request-bound rules cannot
// match it.
Request* Find(State& st, const void* request) {
    const auto it = st.requests.find(reinterpret_cast<std::uintptr_t>(request));
    return it == st.requests.end() ? nullptr : &it->second;
}

// The request is matched against the rules before a handle is assigned, so a scripted failure
// returns null without using up a number.
void* NewRequest(State& st, const char* name, const char* params) {
    Request request{Text(name), params ? params : "", 0};
    // The function name for the rule comes from whether params is null. POS_CreateRequestEx turns
    // null params into "", so its rules always match as CreateRequestEx.
    if (Scripted(st, params ? "CreateRequestEx" : "CreateRequest", &request) != 0) return nullptr;
    const std::uintptr_t handle = kRequestBase + ++st.requestCount;
    st.requests[handle] = std::move(request);
    return reinterpret_cast<void*>(handle);
}

// Copies text into a buffer of size bytes as a library does: cut to fit, NUL-terminated.
void Fill(char* buffer, int size, const std::string& text) {
    if (!buffer || size <= 0) return;
    const std::size_t n = std::min(text.size(), static_cast<std::size_t>(size - 1));
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

}  // namespace

extern "C" {

void ComboFake_Reset(void) {
    State& st = TheState();
    std::lock_guard lock(st.mutex);
    st.Reset();
}

// A request written as "name|part" splits at the first bar, so "print|total" needs request "print"
// with params containing "total". A null request matches any request.
void ComboFake_Fail(const char* function, const char* request, int code, int skip, int times) {
    State& st = TheState();
    std::lock_guard lock(st.mutex);
    Rule rule{Text(function), request ? request : "", "", code, skip, times};
    const auto bar = rule.request.find('|');
    if (bar != std::string::npos) {
        rule.part = rule.request.substr(bar + 1);
        rule.request.resize(bar);
    }
    st.rules.push_back(rule);
}

// Pairs are appended, so a repeated name stays listed twice. GetResponseValue hands out only the
// first of them.
void ComboFake_Value(const char* request, const char* name, const char* value) {
    State& st = TheState();
    std::lock_guard lock(st.mutex);
    st.values[Text(request)].emplace_back(Text(name), Text(value));
}

void ComboFake_ClearValues(const char* request) {
    State& st = TheState();
    std::lock_guard lock(st.mutex);
    st.values.erase(Text(request));
}

int ComboFake_CallCount(void) {
    State& st = TheState();
    std::lock_guard lock(st.mutex);
    return static_cast<int>(st.log.size());
}

// Gives nullptr outside the log.
const char* ComboFake_Call(int index) {
    State& st = TheState();
    std::lock_guard lock(st.mutex);
    if (index < 0 || index >= static_cast<int>(st.log.size())) return nullptr;
    st.returned = st.log[static_cast<std::size_t>(index)];
    return st.returned.c_str();
}

// ---- the sixteen ----

void* POS_CreateDeviceHandle(int kind) {
    State& st = TheState();
    std::lock_guard lock(st.mutex);
    st.log.push_back("CreateDeviceHandle(" + std::to_string(kind) + ")");
    // A scripted failure returns null and, unlike OpenDevice, leaves lastError unchanged.
    if (Scripted(st, "CreateDeviceHandle", nullptr) != 0) return nullptr;
    return reinterpret_cast<void*>(kHandleBase + ++st.handles);
}

int POS_SetDebugLevel(void* handle, int level) {
    State& st = TheState();
    std::lock_guard lock(st.mutex);
    st.log.push_back("SetDebugLevel(" + Name(handle) + "," + std::to_string(level) + ")");
    return Scripted(st, "SetDebugLevel", nullptr);
}

int POS_SetDeviceParam(void* handle, unsigned id, const char* text) {
    State& st = TheState();
    std::lock_guard lock(st.mutex);
    char hex[16];
    // The id is logged in hex, for example 0x1f.
    std::snprintf(hex, sizeof hex, "0x%x", id);
    st.log.push_back("SetDeviceParam(" + Name(handle) + "," + hex + "," + Text(text) + ")");
    return Scripted(st, "SetDeviceParam", nullptr);
}

void* POS_OpenDevice(void* handle) {
    State& st = TheState();
    std::lock_guard lock(st.mutex);
    st.log.push_back("OpenDevice(" + Name(handle) + ")");
    const int code = Scripted(st, "OpenDevice", nullptr);
    // The code is kept for GetError. Only ComboFake_Reset clears it; a later successful open does
    // not.
    if (code != 0) {
        st.lastError = code;
        return nullptr;
    }
    return reinterpret_cast<void*>(kDeviceBase + ++st.devices);
}

// Returns the last OpenDevice failure whatever handle is passed, and no rule applies.
int POS_GetError(void* handle) {
    State& st = TheState();
    std::lock_guard lock(st.mutex);
    st.log.push_back("GetError(" + Name(handle) + ")");
    return st.lastError;
}

int POS_CloseDevice(void* device) {
    State& st = TheState();
    std::lock_guard lock(st.mutex);
    st.log.push_back("CloseDevice(" + Name(device) + ")");
    return Scripted(st, "CloseDevice", nullptr);
}

void* POS_CreateRequest(void* device, const char* name) {
    State& st = TheState();
    std::lock_guard lock(st.mutex);
    st.log.push_back("CreateRequest(" + Name(device) + "," + Text(name) + ")");
    return NewRequest(st, name, nullptr);
}

void* POS_CreateRequestEx(void* device, const char* name, const char* params) {
    State& st = TheState();
    std::lock_guard lock(st.mutex);
    st.log.push_back("CreateRequestEx(" + Name(device) + "," + Text(name) + "," + Text(params) + ")");
    return NewRequest(st, name, params ? params : "");
}

int POS_PushRequestParam(void* request, const char* name, const char* value) {
    State& st = TheState();
    std::lock_guard lock(st.mutex);
    st.log.push_back("PushRequestParam(" + Name(request) + "," + Text(name) + "," + Text(value) + ")");
    return Scripted(st, "PushRequestParam", Find(st, request));
}

int POS_PostRequest(void* request, int mode) {
    State& st = TheState();
    std::lock_guard lock(st.mutex);
    st.log.push_back("PostRequest(" + Name(request) + "," + std::to_string(mode) + ")");
    return Scripted(st, "PostRequest", Find(st, request));
}

int POS_WaitForRequestCompleted(void* request, int timeoutMs) {
    State& st = TheState();
    std::lock_guard lock(st.mutex);
    st.log.push_back("WaitForRequestCompleted(" + Name(request) + "," + std::to_string(timeoutMs) + ")");
    return Scripted(st, "WaitForRequestCompleted", Find(st, request));
}

int POS_GetRequestStatus(void* request) {
    State& st = TheState();
    std::lock_guard lock(st.mutex);
    st.log.push_back("GetRequestStatus(" + Name(request) + ")");
    return Scripted(st, "GetRequestStatus", Find(st, request));
}

// Always answers 0, even for an unknown handle. Afterwards the handle finds no request, so value
// calls on it return 0x10006 or -1.
int POS_DestroyRequest(void* request) {
    State& st = TheState();
    std::lock_guard lock(st.mutex);
    st.log.push_back("DestroyRequest(" + Name(request) + ")");
    st.requests.erase(reinterpret_cast<std::uintptr_t>(request));
    return 0;
}

// An unknown request gives 0x10006. Next comes a scripted code. Otherwise the first pair with the
// name is copied, and 0x10002 is returned when none has it.
int POS_GetResponseValue(void* request, const char* name, char* buffer, int size) {
    State& st = TheState();
    std::lock_guard lock(st.mutex);
    st.log.push_back("GetResponseValue(" + Name(request) + "," + Text(name) + "," + std::to_string(size) + ")");
    const Request* r = Find(st, request);
    if (!r) return 0x10006;
    if (const int code = Scripted(st, "GetResponseValue", r); code != 0) return code;
    for (const auto& [n, v] : st.values[r->name])
        if (n == Text(name)) {
            Fill(buffer, size, v);
            return 0;
        }
    return 0x10002;
}

int POS_GetResponseValueCount(void* request) {
    State& st = TheState();
    std::lock_guard lock(st.mutex);
    st.log.push_back("GetResponseValueCount(" + Name(request) + ")");
    const Request* r = Find(st, request);
    if (!r) return -1;
    if (const int code = Scripted(st, "GetResponseValueCount", r); code != 0) return code;
    const std::size_t count = st.values[r->name].size();
    // Reports the values not yet popped, for example 7 vatget values with 2 popped gives 5. It
    // gives -1 once none remain.
    return count > r->popped ? static_cast<int>(count - r->popped) : -1;
}

// The name and the value are each cut to the same size. No rule applies here, and 0x10001 is
// returned once every value has been popped.
int POS_PopResponseValue(void* request, char* name, char* value, int size) {
    State& st = TheState();
    std::lock_guard lock(st.mutex);
    st.log.push_back("PopResponseValue(" + Name(request) + "," + std::to_string(size) + ")");
    Request* r = Find(st, request);
    if (!r) return 0x10006;
    const auto& values = st.values[r->name];
    if (r->popped >= values.size()) return 0x10001;
    Fill(name, size, values[r->popped].first);
    Fill(value, size, values[r->popped].second);
    ++r->popped;
    return 0;
}

}  // extern "C"
