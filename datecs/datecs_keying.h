// The receipt keying of the library (its nine exports): the library's state, the guard and bracket of
// every receipt function, the key sequences of each receipt step and the wait for the register's
// answer. One object per loaded library; the exports (exports.cpp) call it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "datecs/comm_thread.h"
#include "varnox.h"

namespace datecs {

class DatecsKeying {
public:
    static constexpr std::uint64_t kAnswerWaitMs = 5000;
    static constexpr std::uint64_t kAfterAnswerMs = 500;
    static constexpr unsigned kPumpMessage = 1025;  // WM_USER + 1

    DatecsKeying() = default;
    // Unloading the library stops a running link at once (what is still queued is not sent).
    ~DatecsKeying() = default;
    DatecsKeying(const DatecsKeying&) = delete;
    DatecsKeying& operator=(const DatecsKeying&) = delete;

    int Init(int port, int baud, int secondPort, std::uintptr_t pumpTarget, int pumpMode);
    int Free();
    int Initialised() const { return m_started.load() ? -1 : 0; }
    int AddRecItem(const tRecItem* item);
    int AllRec(int count, const tRecItem* items, int paymentType, int amount);
    int EndRec(int paymentType, int amount);
    int Sum();
    int AbortRec();
    int TotalDiscount(int value, int percent);

    // What tests look at.
    tCommThread* Link() { return m_link.get(); }
    std::int32_t ItemCount() const { return m_itemCount; }
    std::int64_t RunningTotal() const { return m_total; }

private:
    class BusyScope;
    int CheckCallAllowed() const;
    template <class Work>
    int Frame(Work&& work);
    template <class Work>
    int Bracket(Work&& work);
    bool WaitForAnswer();
    void Pump();
    void Queue(const std::string& text);
    int KeyItem(const tRecItem& item);
    int KeyEndOfReceipt(int paymentType, int amount);
    int KeySubtotal();
    // dtsAddRecItem's size field: 24 or sizeof(tRecItem).
    static bool SizeIsKnown(std::uint32_t size);
    static bool ItemIsValid(const tRecItem& item);

    std::unique_ptr<tCommThread> m_link;
    std::atomic<bool> m_started{false};
    std::atomic<int> m_busy{0};
    int m_pumpMode = 0;
    std::uintptr_t m_pumpTarget = 0;
    std::int32_t m_itemCount = 0;
    std::int64_t m_total = 0;
    bool m_subtotalKeyed = false;
};

// The library's one object (defined beside the exports).
DatecsKeying& TheDatecsKeying();

}  // namespace datecs
