// The device singletons of a service library: one object per driver or service class, built in
// the fixed order of DriverId when the library loads and destroyed in the reverse order.
#pragma once

#include <array>
#include <memory>
#include <utility>
#include <vector>

#include "core/device_types.h"
#include "core/logic_fprn.h"

class CDeviceRegistry {
public:
    CDeviceRegistry() = default;
    CDeviceRegistry(const CDeviceRegistry&) = delete;
    CDeviceRegistry& operator=(const CDeviceRegistry&) = delete;
    ~CDeviceRegistry();

    // Builds the singleton of a driver class. Classes are added in DriverId order.
    template <class T, class... Args>
    T& Emplace(DriverId id, Args&&... args) {
        auto object = std::make_unique<T>(std::forward<Args>(args)...);
        T& ref = *object;
        Add(id, std::move(object));
        return ref;
    }

    // The singleton of a class, or nullptr when this library does not hold it.
    CLogicFPrn* Find(DriverId id) const { return m_slots[static_cast<std::size_t>(id)]; }

    // Breaks off every running job and waits for its worker.
    void StopAll();

private:
    void Add(DriverId id, std::unique_ptr<CLogicFPrn> object);

    std::vector<std::unique_ptr<CLogicFPrn>> m_inOrder;
    std::array<CLogicFPrn*, kDriverCount> m_slots{};
};
