/*
 * Implements the thread message queue: any thread posts under the mutex and signals the ready
 * event, and the owner takes from the front, clearing the event only when the queue empties, so Fd
 * stays readable while messages wait. TakeToHandle and Handled count the messages in hand for
 * Idle. BeginDelivery and EndDelivery count host calls for the current session. Handled and
 * EndDelivery both signal the handled event. The Make functions build messages stamped with the
 * local time at which they are built.
 */
#include "termlib/thread_messages.h"

#include "platform/fs.h"

namespace junomat {

// std::tm counts years from 1900 and months from 0, hence the offsets; the milliseconds come from
// the platform beside the tm.
SystemTime LocalSystemTime() {
    const dl::platform::LocalTimeMs now = dl::platform::LocalTimeNowMs();
    const std::tm& local = now.tm;
    SystemTime t;
    t.wYear = static_cast<std::uint16_t>(local.tm_year + 1900);
    t.wMonth = static_cast<std::uint16_t>(local.tm_mon + 1);
    t.wDayOfWeek = static_cast<std::uint16_t>(local.tm_wday);
    t.wDay = static_cast<std::uint16_t>(local.tm_mday);
    t.wHour = static_cast<std::uint16_t>(local.tm_hour);
    t.wMinute = static_cast<std::uint16_t>(local.tm_min);
    t.wSecond = static_cast<std::uint16_t>(local.tm_sec);
    t.wMilliseconds = static_cast<std::uint16_t>(now.milliseconds);
    return t;
}

void ThreadMessageQueue::Post(ThreadMessage message) {
    std::lock_guard lock(m_mutex);
    // The session is stamped under the lock EndSession takes, so a message posted after EndSession
    // returns always carries the new session.
    message.session = m_session;
    m_messages.push_back(std::move(message));
    m_ready.Signal();
}

std::optional<ThreadMessage> ThreadMessageQueue::Take() {
    std::lock_guard lock(m_mutex);
    if (m_messages.empty()) return std::nullopt;
    ThreadMessage message = std::move(m_messages.front());
    m_messages.pop_front();
    // Clearing only once the last message is gone keeps Fd readable while any remain.
    if (m_messages.empty()) m_ready.Clear();
    return message;
}

std::size_t ThreadMessageQueue::Size() const {
    std::lock_guard lock(m_mutex);
    return m_messages.size();
}

std::optional<ThreadMessage> ThreadMessageQueue::TakeToHandle() {
    std::lock_guard lock(m_mutex);
    if (m_messages.empty()) return std::nullopt;
    ThreadMessage message = std::move(m_messages.front());
    m_messages.pop_front();
    if (m_messages.empty()) m_ready.Clear();
    // Counted under the same lock as the pop, so Idle never sees a message neither waiting nor in
    // hand.
    ++m_inHand;
    return message;
}

void ThreadMessageQueue::Handled() {
    std::lock_guard lock(m_mutex);
    // Guarded so that an unmatched Handled cannot wrap the unsigned count; the event is signalled
    // either way so waiters check Idle again.
    if (m_inHand > 0) --m_inHand;
    m_handled.Signal();
}

bool ThreadMessageQueue::Idle() const {
    std::lock_guard lock(m_mutex);
    return m_messages.empty() && m_inHand == 0;
}

std::deque<ThreadMessage> ThreadMessageQueue::TakeAll() {
    std::lock_guard lock(m_mutex);
    std::deque<ThreadMessage> all;
    // The swap empties the queue in one step; these messages are not counted as in hand, so they
    // never keep Idle false.
    all.swap(m_messages);
    m_ready.Clear();
    return all;
}

void ThreadMessageQueue::EndSession() {
    std::lock_guard lock(m_mutex);
    ++m_session;
}

std::uint64_t ThreadMessageQueue::Session() const {
    std::lock_guard lock(m_mutex);
    return m_session;
}

bool ThreadMessageQueue::BeginDelivery(std::uint64_t session) {
    std::lock_guard lock(m_mutex);
    // A message of an ended session is refused and not counted, so after EndSession the count can
    // only fall.
    if (session != m_session) return false;
    ++m_delivering;
    return true;
}

void ThreadMessageQueue::EndDelivery() {
    std::lock_guard lock(m_mutex);
    if (m_delivering > 0) --m_delivering;
    m_handled.Signal();
}

bool ThreadMessageQueue::Delivering() const {
    std::lock_guard lock(m_mutex);
    return m_delivering > 0;
}

namespace {
ThreadMessage Stamped(unsigned id) {
    ThreadMessage m;
    m.id = id;
    m.time = std::make_unique<SystemTime>(LocalSystemTime());
    return m;
}
}  // namespace

ThreadMessage MakeMessage(std::unique_ptr<TerminalMessage> message) {
    ThreadMessage m = Stamped(kMsgTerminalMessage);
    m.message = std::move(message);
    return m;
}

ThreadMessage MakeError(const CException& error) {
    ThreadMessage m = Stamped(kMsgLinkError);
    m.error = std::make_unique<CException>(error);
    return m;
}

ThreadMessage MakePacket(unsigned id, const std::uint8_t* data, std::size_t size) {
    ThreadMessage m = Stamped(id);
    m.packet = std::make_unique<RawPacket>();
    m.packet->bytes.assign(data, data + size);
    return m;
}

}  // namespace junomat
