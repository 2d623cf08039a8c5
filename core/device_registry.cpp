/*
 * Holds each driver singleton in a DriverId slot and an ownership list; destruction first stops
 * every worker, then frees objects newest first.
 */
#include "core/device_registry.h"

#include <cassert>

CDeviceRegistry::~CDeviceRegistry() {
    StopAll();
    while (!m_inOrder.empty()) m_inOrder.pop_back();  // reverse order of construction
}

void CDeviceRegistry::Add(DriverId id, std::unique_ptr<CLogicFPrn> object) {
    const auto slot = static_cast<std::size_t>(id);
    assert(!m_slots[slot]);
    m_slots[slot] = object.get();
    m_inOrder.push_back(std::move(object));
}

void CDeviceRegistry::StopAll() {
    for (auto& object : m_inOrder) object->StopAndJoin();
}
