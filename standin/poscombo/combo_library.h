// The state of the stand-in library behind its sixteen functions: device handles, open devices and
// requests, each known by a handle value that is never given out twice, so that a stale handle is
// recognised (kBadHandle) rather than followed. Any thread may call; one lock guards the tables and
// is never held while a call waits or opens a line.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "standin/poscombo/combo_device.h"

namespace combo {

class Library {
public:
    static Library& Get();
    ~Library();

    void* CreateDeviceHandle(int kind);
    int SetDebugLevel(void* handle, int level);
    int SetDeviceParam(void* handle, unsigned id, const char* text);
    void* OpenDevice(void* handle);
    int GetError(void* handle);
    int CloseDevice(void* device);
    void* CreateRequest(void* device, const char* name, const char* params);
    int PushRequestParam(void* request, const char* name, const char* value);
    int PostRequest(void* request, int mode);
    int WaitForRequestCompleted(void* request, int timeoutMs);
    int GetRequestStatus(void* request);
    int DestroyRequest(void* request);
    int GetResponseValue(void* request, const char* name, char* buffer, int size);
    int GetResponseValueCount(void* request);
    int PopResponseValue(void* request, char* name, char* value, int size);

    // The longest wait a request gets, whatever its caller asks.
    static constexpr int kMaxWaitMs = 300000;
    // The longest parameter text of a device handle.
    static constexpr std::size_t kMaxDeviceParam = 255;

private:
    struct Handle {
        int kind = 0;
        int debugLevel = 0;
        int lastError = 0;
        std::map<unsigned, std::string> params;
    };

    std::uintptr_t NewHandleValue();
    std::shared_ptr<Request> FindRequest(void* request);
    std::shared_ptr<Device> FindDevice(std::uintptr_t device);

    std::mutex m_mutex;
    std::uintptr_t m_lastHandle = 0;
    std::map<std::uintptr_t, Handle> m_handles;
    std::map<std::uintptr_t, std::shared_ptr<Device>> m_devices;
    std::map<std::uintptr_t, std::shared_ptr<Request>> m_requests;
};

}  // namespace combo
