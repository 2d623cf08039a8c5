#include "datecs/datecs_keying.h"

#include <poll.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "datecs/datecs_key_code.h"
#include "platform/clock.h"
#include "platform/host_window.h"

namespace datecs {

using dl::platform::CurrentClock;
using K = DatecsKeyCode;

namespace {
std::int64_t SaturatingAdd(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? INT64_MAX : INT64_MIN;
    return sum;
}
}  // namespace

int DatecsKeying::Init(int port, int baud, int secondPort, std::uintptr_t pumpTarget, int pumpMode) {
    if (m_busy.load()) return VARNOX_BUSY;  // called from the pump of a running receipt call
    m_itemCount = 0;
    m_total = 0;
    if (m_started.load()) return VARNOX_NOT_STARTED;
    if (baud == 0) baud = 4800;
    if (port == 0 || secondPort == 0 || port == secondPort) return VARNOX_INVALID;
    if (baud != 1200 && baud != 2400 && baud != 4800 && baud != 9600) return VARNOX_INVALID;
    if (pumpMode != 0 && pumpTarget == 0) return VARNOX_INVALID;
    auto link = std::make_unique<tCommThread>(port, baud, secondPort);
    if (!link->Open()) return VARNOX_PORT_FAILED;
    link->Start();
    m_link = std::move(link);
    m_pumpTarget = pumpTarget;
    m_pumpMode = pumpMode;
    m_subtotalKeyed = false;
    m_started = true;
    CurrentClock().SleepMs(300);
    return VARNOX_OK;
}

int DatecsKeying::Free() {
    if (m_busy.load()) return VARNOX_BUSY;
    if (!m_started.load()) return VARNOX_NOT_STARTED;
    CurrentClock().SleepMs(400);
    // The closing keys of the last call may still wait in the queue: they go out first.
    m_link->Stop(5000);
    m_link.reset();
    m_started = false;
    return VARNOX_OK;
}

int DatecsKeying::CheckCallAllowed() const {
    if (!m_started.load()) return VARNOX_NOT_STARTED;
    if (m_busy.load()) return VARNOX_BUSY;
    return VARNOX_OK;
}

// Holds the busy flag for one receipt call: one compare-exchange takes it.
class DatecsKeying::BusyScope {
public:
    explicit BusyScope(std::atomic<int>& busy) : m_busy(busy) {
        int idle = 0;
        m_taken = busy.compare_exchange_strong(idle, -1);
    }
    ~BusyScope() {
        if (m_taken) m_busy.store(0);
    }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;
    bool Taken() const { return m_taken; }

private:
    std::atomic<int>& m_busy;
    bool m_taken = false;
};

template <class Work>
int DatecsKeying::Frame(Work&& work) {
    BusyScope busy(m_busy);
    if (!busy.Taken()) return VARNOX_BUSY;
    return Bracket(std::forward<Work>(work));
}

// "K94" before the work and "K93" after it, whatever the work's result; the closing key is not waited for.
template <class Work>
int DatecsKeying::Bracket(Work&& work) {
    Queue(K::kBegin);
    const int result = work();
    Queue(K::kEnd);
    return result;
}

void DatecsKeying::Queue(const std::string& text) {
    m_link->Enqueue(text);  // a full queue refuses it: the keys are not sent, which the wait shows
}

void DatecsKeying::Pump() {
    if (m_pumpMode == 1) {
        dl::platform::SendHostWindowMessage(m_pumpTarget, kPumpMessage, 0, 0);
    } else if (m_pumpMode == 2) {
        reinterpret_cast<VarnoxPumpFn>(m_pumpTarget)(kPumpMessage, 0, 0);
    }
}

// Until the answer flag rises (at most 5 s: then the queue is dropped), then 500 ms more. Pump modes
// 1 and 2 pump every 10 ms, mode 0 looks every 50 ms, other modes only wait; an answer ends the first
// phase at once.
bool DatecsKeying::WaitForAnswer() {
    auto& clock = CurrentClock();
    tCommThread& link = *m_link;
    const std::uint64_t start = clock.NowMs();
    while (!link.Answered()) {
        const std::uint64_t passed = clock.NowMs() - start;
        if (passed > kAnswerWaitMs) {
            link.ClearQueue();
            return false;
        }
        std::uint64_t slice = kAnswerWaitMs + 1 - passed;
        if (m_pumpMode == 0) {
            slice = std::min<std::uint64_t>(slice, 50);
        } else if (m_pumpMode == 1 || m_pumpMode == 2) {
            Pump();
            slice = std::min<std::uint64_t>(slice, 10);
        }
        pollfd answer{link.AnswerFd(), POLLIN, 0};
        if (clock.Poll(&answer, 1, static_cast<int>(slice)) > 0 && !link.Answered()) link.TakeAnswerWake();
    }
    const std::uint64_t answered = clock.NowMs();
    for (std::uint64_t passed = 0; passed < kAfterAnswerMs; passed = clock.NowMs() - answered) {
        if (m_pumpMode == 1 || m_pumpMode == 2) {
            Pump();
            clock.SleepMs(10);
        } else if (m_pumpMode == 0) {
            clock.SleepMs(50);
        } else {
            clock.SleepMs(static_cast<unsigned>(kAfterAnswerMs - passed));
        }
    }
    return true;
}

bool DatecsKeying::SizeIsKnown(std::uint32_t size) {
    // The record's size on the 32-bit ABI, or its size in this build, which a host of this build
    // writes with sizeof (28 on 64-bit: the name pointer is 8 bytes there).
    return size == VARNOX_REC_ITEM_SIZE || size == sizeof(tRecItem);
}

bool DatecsKeying::ItemIsValid(const tRecItem& item) {
    // No minus key: negative numbers cannot be keyed. A line feed in a name would end the name and
    // key what follows ("X\nK85" presses the payment key).
    if (item.quantity < 0 || item.price < 0 || item.discount == INT_MIN) return false;
    if (item.name) return std::strchr(item.name, '\n') == nullptr;
    return item.article >= 0;
}

int DatecsKeying::KeyItem(const tRecItem& item) {
    m_subtotalKeyed = false;
    ++m_itemCount;
    m_link->ClearAnswer();
    if (item.quantity != 0) Queue(FixedPointKeys(static_cast<std::uint32_t>(item.quantity)) + K::kQuantity);
    if (item.price != 0) Queue(NumberKeys(static_cast<std::uint32_t>(item.price)) + K::kPrice);
    if (item.name) Queue(std::string(item.name) + "\n");
    else Queue(NumberKeys(static_cast<std::uint32_t>(item.article)) + K::kArticle);
    if (!WaitForAnswer()) return VARNOX_NO_ANSWER;
    if (item.discount != 0) {
        m_link->ClearAnswer();
        if (item.discount < 0) Queue(FixedPointKeys(static_cast<std::uint32_t>(-item.discount)) + K::kDiscountPercent);
        else Queue(FixedPointKeys(static_cast<std::uint32_t>(item.discount)) + K::kMarkup);
        if (!WaitForAnswer()) return VARNOX_NO_ANSWER;
    }
    m_total = SaturatingAdd(m_total, ItemValue(item.quantity, item.price, item.discount));
    return VARNOX_OK;
}

int DatecsKeying::KeyEndOfReceipt(int paymentType, int amount) {
    m_subtotalKeyed = false;
    m_itemCount = 0;
    std::string keys;
    if (paymentType == 0) {
        if (amount != 0) keys = NumberKeys(static_cast<std::uint32_t>(amount));
        keys += K::kPaymentCash;
    } else {
        keys = K::kPaymentOther;
    }
    m_link->ClearAnswer();
    Queue(keys);
    if (!WaitForAnswer()) return VARNOX_NO_ANSWER;
    if (amount != 0 && m_total > amount) {
        m_link->ClearAnswer();
        Queue(K::kPaymentOther);
        if (!WaitForAnswer()) return VARNOX_NO_ANSWER;
    }
    m_total = 0;
    return VARNOX_OK;
}

int DatecsKeying::KeySubtotal() {
    m_link->ClearAnswer();
    Queue(K::kSubtotal);
    if (!WaitForAnswer()) return VARNOX_NO_ANSWER;
    m_subtotalKeyed = true;
    return VARNOX_OK;
}

int DatecsKeying::AddRecItem(const tRecItem* item) {
    if (!item) return VARNOX_INVALID;
    if (const int r = CheckCallAllowed()) return r;
    if (!SizeIsKnown(item->size) || !ItemIsValid(*item)) return VARNOX_INVALID;
    return Frame([&] { return KeyItem(*item); });
}

int DatecsKeying::AllRec(int count, const tRecItem* items, int paymentType, int amount) {
    m_subtotalKeyed = false;
    if (paymentType != 0 && paymentType != 1) return VARNOX_INVALID;
    if (paymentType == 0 && amount < 0) return VARNOX_INVALID;
    if (!items && count > 0) return VARNOX_INVALID;
    if (const int r = CheckCallAllowed()) return r;
    for (int i = 0; i < count; ++i)
        if (!ItemIsValid(items[i])) return VARNOX_INVALID;
    return Frame([&]() -> int {
        for (int i = 0; i < count; ++i)
            if (const int r = KeyItem(items[i])) return r;
        return KeyEndOfReceipt(paymentType, amount);
    });
}

int DatecsKeying::EndRec(int paymentType, int amount) {
    m_subtotalKeyed = false;
    if (paymentType != 0 && paymentType != 1) return VARNOX_INVALID;
    if (paymentType == 0 && amount < 0) return VARNOX_INVALID;
    if (const int r = CheckCallAllowed()) return r;
    return Frame([&] { return KeyEndOfReceipt(paymentType, amount); });
}

int DatecsKeying::Sum() {
    if (const int r = CheckCallAllowed()) return r;
    return Frame([&] { return KeySubtotal(); });
}

int DatecsKeying::AbortRec() {
    if (const int r = CheckCallAllowed()) return r;
    return Frame([&]() -> int {
        while (m_itemCount > 0) {
            m_link->ClearAnswer();
            Queue(K::kVoidItem);
            if (!WaitForAnswer()) return VARNOX_NO_ANSWER;
            --m_itemCount;
        }
        // The closing step's time-out is reported: 0 would call a failed void a success.
        return Bracket([&]() -> int { return KeyEndOfReceipt(0, 0); });
    });
}

int DatecsKeying::TotalDiscount(int value, int percent) {
    if (const int r = CheckCallAllowed()) return r;
    if (value > 0 || value == INT_MIN) return VARNOX_INVALID;  // no minus key for the other sign
    return Frame([&]() -> int {
        int result = VARNOX_OK;
        if (!m_subtotalKeyed) result = Bracket([&]() -> int { return KeySubtotal(); });
        const auto magnitude = static_cast<std::uint32_t>(-value);
        m_link->ClearAnswer();
        Queue(percent != 0 ? FixedPointKeys(magnitude) + K::kDiscountPercent : NumberKeys(magnitude) + K::kDiscountAmount);
        if (!WaitForAnswer()) return VARNOX_NO_ANSWER;
        return result;
    });
}

}  // namespace datecs
