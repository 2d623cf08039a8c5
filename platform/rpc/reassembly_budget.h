// The memory that the connections of one server may hold in requests still missing fragments. Each
// connection reserves the stub bytes it keeps before it keeps them; over the limit, the largest pending
// reassembly is refused: when that is the asking connection's own (with the new bytes) it is refused
// the bytes, otherwise the other connection loses its reservation and is named, so that the server
// answers it with a fault and closes it. Safe to use from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

namespace dl::rpc {

class ReassemblyBudget {
public:
    explicit ReassemblyBudget(std::size_t limit) : m_limit(limit) {}
    ReassemblyBudget(const ReassemblyBudget&) = delete;
    ReassemblyBudget& operator=(const ReassemblyBudget&) = delete;

    // Adds bytes to what the holder keeps. False: the holder's own reassembly is the largest and does
    // not fit (its reservation is left as it was). Holders whose reservations were dropped to make room
    // are appended to evicted.
    bool Reserve(std::uint64_t holder, std::size_t bytes, std::vector<std::uint64_t>& evicted);
    // Gives back everything the holder keeps.
    void Release(std::uint64_t holder);
    std::size_t Used() const;
    std::size_t Limit() const { return m_limit; }

private:
    const std::size_t m_limit;
    mutable std::mutex m_mutex;
    std::map<std::uint64_t, std::size_t> m_held;
    std::size_t m_used = 0;
};

}  // namespace dl::rpc
