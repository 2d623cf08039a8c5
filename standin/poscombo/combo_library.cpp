/*
 * Implements the library's entry points on one process-wide Library object. Its handles are
 * counter values cast to pointers and looked up in three maps: configuration handles holding a
 * link kind and parameters, open devices, and requests bound to a device's value. m_mutex guards
 * the maps and the counter, and each Request's own mutex guards its phase and answer. Lookups
 * return shared_ptr copies, so work continues after the library lock is released. A request is
 * Created, becomes Posted through Device::Post, and ends Done or Failed. The answer getters read
 * values only in Done.
 */
#include "standin/poscombo/combo_library.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "standin/poscombo/combo_codes.h"
#include "standin/poscombo/poscmbth.h"

namespace combo {

namespace {

// The failure of the last open on this thread, for POS_GetError(0).
thread_local int t_lastOpenError = 0;

// Handle values serve only as map keys and are never dereferenced, so an unknown or stale pointer
// simply finds nothing.
std::uintptr_t Value(void* handle) { return reinterpret_cast<std::uintptr_t>(handle); }
void* HandleOf(std::uintptr_t value) { return reinterpret_cast<void*>(value); }

// The length of a NUL-terminated text when it ends within max bytes; max + 1 otherwise. Never reads
// past the terminator or past max + 1 bytes.
std::size_t BoundedLength(const char* text, std::size_t max) {
    // Example: with max 31, a text whose first 32 bytes hold no NUL gives 32, which every caller
    // rejects as too long.
    const void* end = std::memchr(text, 0, max + 1);
    return end ? static_cast<std::size_t>(static_cast<const char*>(end) - text) : max + 1;
}

bool ParamFitsKind(int kind, unsigned id) {
    switch (kind) {
        case POS_LINK_SERIAL: return id == POS_PARAM_SERIAL;
        case POS_LINK_DEVICE: return id == POS_PARAM_DEVICE_NAME;
        case POS_LINK_TCP: return id == POS_PARAM_TCP_ADDRESS || id == POS_PARAM_TCP_PORT;
        default: return false;
    }
}

// Copies text and a NUL into a caller's buffer of size bytes; kBufferTooSmall when it does not fit.
int CopyOut(const std::string& text, char* buffer, int size) {
    // Example: "abc" needs a size of 4 or more; with size 3 nothing is written. Callers reject a
    // size of zero or less before this.
    if (text.size() + 1 > static_cast<std::size_t>(size)) return kBufferTooSmall;
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
    return kDone;
}

std::uint64_t NowMs() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

}  // namespace

Library& Library::Get() {
    // Built on first use, with its initialization guarded by the language against racing threads.
    static Library library;
    return library;
}

Library::~Library() {
    // Unloading: every device's thread ends before the code it runs goes away.
    std::map<std::uintptr_t, std::shared_ptr<Device>> devices;
    {
        std::lock_guard lock(m_mutex);
        // The maps are emptied under the lock, but the devices are closed after it is released,
        // each Close joining its thread.
        devices.swap(m_devices);
        m_requests.clear();
    }
    for (auto& [value, device] : devices) device->Close();
}

std::uintptr_t Library::NewHandleValue() {
    // Apart by 16, never zero, never reused.
    m_lastHandle += 16;
    return 0x10000 + m_lastHandle;
}

std::shared_ptr<Request> Library::FindRequest(void* request) {
    std::lock_guard lock(m_mutex);
    const auto it = m_requests.find(Value(request));
    return it == m_requests.end() ? nullptr : it->second;
}

std::shared_ptr<Device> Library::FindDevice(std::uintptr_t device) {
    std::lock_guard lock(m_mutex);
    const auto it = m_devices.find(device);
    return it == m_devices.end() ? nullptr : it->second;
}

void* Library::CreateDeviceHandle(int kind) {
    if (kind != POS_LINK_SERIAL && kind != POS_LINK_DEVICE && kind != POS_LINK_TCP) return nullptr;
    std::lock_guard lock(m_mutex);
    const std::uintptr_t value = NewHandleValue();
    m_handles[value].kind = kind;
    return HandleOf(value);
}

int Library::SetDebugLevel(void* handle, int level) {
    std::lock_guard lock(m_mutex);
    const auto it = m_handles.find(Value(handle));
    if (it == m_handles.end()) return kBadHandle;
    it->second.debugLevel = level;
    return kDone;
}

int Library::SetDeviceParam(void* handle, unsigned id, const char* text) {
    std::lock_guard lock(m_mutex);
    const auto it = m_handles.find(Value(handle));
    if (it == m_handles.end()) return kBadHandle;
    // Only ids belonging to the handle's link kind are accepted, and a repeated id replaces its
    // earlier text.
    if (!text || !ParamFitsKind(it->second.kind, id)) return kBadValue;
    const std::size_t length = BoundedLength(text, kMaxDeviceParam);
    if (length > kMaxDeviceParam) return kBadValue;
    it->second.params[id] = std::string(text, length);
    return kDone;
}

void* Library::OpenDevice(void* handle) {
    int kind = 0;
    std::map<unsigned, std::string> params;
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_handles.find(Value(handle));
        if (it == m_handles.end()) {
            t_lastOpenError = kBadHandle;
            return nullptr;
        }
        kind = it->second.kind;
        // Kind and params are copied under the lock, so changes made to the handle during the open
        // do not affect it.
        params = it->second.params;
    }
    // Opening (connecting, the opening exchange) takes time: no lock meanwhile.
    int error = kDone;
    std::shared_ptr<Device> device(Device::Open(kind, params, error));
    // A failed open always reports a nonzero code, so a null device never comes with kDone.
    if (!device && error == kDone) error = kCannotOpen;
    std::lock_guard lock(m_mutex);
    t_lastOpenError = error;
    if (const auto it = m_handles.find(Value(handle)); it != m_handles.end()) it->second.lastError = error;
    if (!device) return nullptr;
    const std::uintptr_t value = NewHandleValue();
    m_devices[value] = std::move(device);
    return HandleOf(value);
}

int Library::GetError(void* handle) {
    // A null handle asks for this thread's last open. Device and request handles are not in
    // m_handles and give kBadHandle.
    if (!handle) return t_lastOpenError;
    std::lock_guard lock(m_mutex);
    const auto it = m_handles.find(Value(handle));
    return it == m_handles.end() ? kBadHandle : it->second.lastError;
}

int Library::CloseDevice(void* device) {
    std::shared_ptr<Device> closing;
    std::vector<std::shared_ptr<Request>> freed;
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_devices.find(Value(device));
        if (it == m_devices.end()) return kBadHandle;
        closing = std::move(it->second);
        m_devices.erase(it);
        // Its requests go with it: their handles are stale from now on.
        for (auto r = m_requests.begin(); r != m_requests.end();) {
            // device is set at creation and never changed afterwards, so it is read here without
            // the request's lock.
            if (r->second->device == Value(device)) {
                freed.push_back(std::move(r->second));
                r = m_requests.erase(r);
            } else {
                ++r;
            }
        }
    }
    // Close fails each still-awaited request with kCancelled. Because freed keeps those requests
    // alive until this call returns, Close's weak pointers still resolve.
    closing->Close();
    // A request created but never posted, or already answered, keeps what it has; a thread still
    // waiting for one was woken by Close.
    return kDone;
}

void* Library::CreateRequest(void* device, const char* name, const char* params) {
    if (!name) return nullptr;
    const std::size_t nameLength = BoundedLength(name, kMaxName);
    // The name must be 1 to kMaxName bytes. params may be null, which leaves them empty.
    if (nameLength == 0 || nameLength > kMaxName) return nullptr;
    std::size_t paramsLength = 0;
    if (params) {
        paramsLength = BoundedLength(params, kMaxParams);
        if (paramsLength > kMaxParams) return nullptr;
    }
    auto request = std::make_shared<Request>();
    // A request whose wake event has no descriptor could never be waited for, so none is made.
    if (request->done.Fd() < 0) return nullptr;
    request->device = Value(device);
    request->name.assign(name, nameLength);
    if (params) request->params.assign(params, paramsLength);
    std::lock_guard lock(m_mutex);
    // The device is checked last, under the lock, so a device closed meanwhile yields nullptr and
    // the request is freed here.
    if (m_devices.find(Value(device)) == m_devices.end()) return nullptr;
    const std::uintptr_t value = NewHandleValue();
    m_requests[value] = std::move(request);
    return HandleOf(value);
}

int Library::PushRequestParam(void* handle, const char* name, const char* value) {
    const auto request = FindRequest(handle);
    if (!request) return kBadHandle;
    if (!name || !value) return kBadValue;
    const std::size_t nameLength = BoundedLength(name, kMaxPairName);
    const std::size_t valueLength = BoundedLength(value, kMaxPairValue);
    if (nameLength == 0 || nameLength > kMaxPairName || valueLength > kMaxPairValue) return kBadValue;
    std::lock_guard lock(request->mutex);
    // Post reads pushed under this same mutex, so a value can be added only before the frame is
    // encoded.
    if (request->phase != Request::Phase::Created) return kAlreadyDone;
    if (request->pushed.size() >= kMaxPairs) return kOutOfRange;
    request->pushed.push_back({std::string(name, nameLength), std::string(value, valueLength)});
    return kDone;
}

int Library::PostRequest(void* handle, int mode) {
    const auto request = FindRequest(handle);
    if (!request) return kBadHandle;
    if (mode != 0) return kBadMode;
    {
        std::lock_guard lock(request->mutex);
        // This check is only an early one. Device::Post checks the phase again under both locks,
        // since another thread may post in between.
        if (request->phase != Request::Phase::Created) return kAlreadyDone;
    }
    const auto device = FindDevice(request->device);
    if (!device) return kBadHandle;
    return device->Post(request);
}

int Library::WaitForRequestCompleted(void* handle, int timeoutMs) {
    const auto request = FindRequest(handle);
    if (!request) return kBadHandle;
    if (timeoutMs < 0) return kBadValue;
    // The cap keeps deadline minus now within an int for poll. With a timeout of zero, a posted
    // request is given up on the first pass.
    const std::uint64_t deadline = NowMs() + static_cast<std::uint64_t>(std::min(timeoutMs, kMaxWaitMs));
    std::unique_lock lock(request->mutex);
    for (;;) {
        switch (request->phase) {
            case Request::Phase::Created: return kNoData;
            case Request::Phase::Done: return kDone;
            case Request::Phase::Failed: return request->failure;
            case Request::Phase::Posted: break;
        }
        const std::uint64_t now = NowMs();
        if (now >= deadline) {
            // Given up: its answer, should it still come, is dropped by its number.
            request->Finish(Request::Phase::Failed, kTimedOut);
            const std::uint32_t number = request->number;
            lock.unlock();
            // Forget takes the device lock, which Deliver holds while it takes a request's lock.
            // Calling Forget after unlocking keeps that order.
            if (const auto device = FindDevice(request->device)) device->Forget(number);
            return kTimedOut;
        }
        // The lock is released during poll so that the device thread can finish the request. done
        // is never cleared, so once it is signalled poll returns at once; a timeout or EINTR just
        // loops back.
        lock.unlock();
        pollfd p{request->done.Fd(), POLLIN, 0};
        const int n = poll(&p, 1, static_cast<int>(deadline - now));
        if (n < 0 && errno != EINTR) return kCommError;
        lock.lock();
    }
}

int Library::GetRequestStatus(void* handle) {
    const auto request = FindRequest(handle);
    if (!request) return kBadHandle;
    std::lock_guard lock(request->mutex);
    switch (request->phase) {
        case Request::Phase::Created: return kNoData;
        case Request::Phase::Posted: return kInProgress;
        case Request::Phase::Failed: return request->failure;
        case Request::Phase::Done: break;
    }
    // A code the printer gave that does not fit an int would read as success or as a library code.
    return request->status > 0x7FFFFFFFu ? kBadValue : static_cast<int>(request->status);
}

int Library::DestroyRequest(void* handle) {
    std::shared_ptr<Request> request;
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_requests.find(Value(handle));
        if (it == m_requests.end()) return kBadHandle;
        request = std::move(it->second);
        // From here the handle finds nothing, while threads already holding the request keep it
        // alive.
        m_requests.erase(it);
    }
    std::uint32_t number = 0;
    {
        std::lock_guard lock(request->mutex);
        if (request->phase == Request::Phase::Posted) number = request->number;
        // Finish acts only from Posted, so a Created or Done request keeps its state. number stays
        // 0 unless the request was posted, and Forget runs only after this lock is released, in
        // the same order as in WaitForRequestCompleted.
        request->Finish(Request::Phase::Failed, kCancelled);
    }
    if (number)
        if (const auto device = FindDevice(request->device)) device->Forget(number);
    return kDone;
}

int Library::GetResponseValue(void* handle, const char* name, char* buffer, int size) {
    const auto request = FindRequest(handle);
    if (!request) return kBadHandle;
    if (!name || !buffer || size <= 0) return kBadValue;
    // A name of 256 or more bytes measures 256, which no stored name can match because a text8
    // holds at most 255, so it gives kNoData.
    const std::size_t nameLength = BoundedLength(name, 255);
    std::lock_guard lock(request->mutex);
    if (request->phase == Request::Phase::Created) return kNoData;
    if (request->phase == Request::Phase::Posted) return kInProgress;
    if (request->phase == Request::Phase::Failed) return request->failure;
    // When names repeat, the first pair in answer order wins.
    for (const Pair& p : request->values)
        if (p.name.size() == nameLength && std::memcmp(p.name.data(), name, nameLength) == 0)
            return CopyOut(p.value, buffer, size);
    return kNoData;
}

int Library::GetResponseValueCount(void* handle) {
    const auto request = FindRequest(handle);
    if (!request) return -1;
    std::lock_guard lock(request->mutex);
    if (request->phase != Request::Phase::Done || request->popped >= request->values.size()) return -1;
    // Example: three values with one popped gives 2. -1 covers an unknown handle, a request not
    // Done, and nothing left to pop.
    return static_cast<int>(request->values.size() - request->popped);
}

int Library::PopResponseValue(void* handle, char* name, char* value, int size) {
    const auto request = FindRequest(handle);
    if (!request) return kBadHandle;
    if (!name || !value || size <= 0) return kBadValue;
    std::lock_guard lock(request->mutex);
    if (request->phase == Request::Phase::Created) return kNoData;
    if (request->phase == Request::Phase::Posted) return kInProgress;
    if (request->phase == Request::Phase::Failed) return request->failure;
    if (request->popped >= request->values.size()) return kNoData;
    // Values come out in answer order, and name and value share one size. Example: with size 8,
    // the value "12345678" needs 9 bytes, so the call gives kBufferTooSmall and popped stays
    // unchanged.
    const Pair& next = request->values[request->popped];
    // Both must fit before either is written: a pair that does not fit stays for a larger buffer.
    if (next.name.size() + 1 > static_cast<std::size_t>(size) || next.value.size() + 1 > static_cast<std::size_t>(size))
        return kBufferTooSmall;
    CopyOut(next.name, name, size);
    CopyOut(next.value, value, size);
    ++request->popped;
    return kDone;
}

}  // namespace combo
