// Who gets the terminal's messages: one callback per (application, operation), persistent or for
// one message. Used from the callers' threads and from the message-queue thread, under its own lock.
#pragma once

#include <mutex>
#include <vector>

namespace junomat {

// A JunomatResultFn, JunomatBillResultFn or JunomatPhaseFn; the operation says which.
using AnyCallback = void (*)();

class CCallbackRegistry {
public:
    // Replaces the entry of the pair, or adds one.
    void Register(AnyCallback callback, bool persistent, int appId, int operationId);
    // The callback of the pair (nullptr when none); an entry that is not persistent is removed.
    AnyCallback Take(int appId, int operationId);
    void Remove(int appId, int operationId);
    // Registers the callback of (app, op) with its persistence under (app, otherOp) as well; nullptr
    // (and nothing registered) when (app, op) has no entry.
    AnyCallback Alias(int appId, int operationId, int otherOperationId);
    void Clear();
    std::size_t Size() const;

private:
    struct CallbackEntry {
        AnyCallback callback;
        bool persistent;
        int appId;
        int operationId;
    };
    std::vector<CallbackEntry>::iterator Find(int appId, int operationId);

    mutable std::mutex m_mutex;
    std::vector<CallbackEntry> m_entries;
};

}  // namespace junomat
