/*
 * Runs a terminal link whose line the derived class reads and writes. StartReader starts a thread
 * that runs ReaderLoop: ReadFrame cuts the byte stream into single control bytes and STX-to-LRC
 * frames, and HandleFrame acknowledges each frame, marks repeats and either fills the slot a
 * Transact call waits on or posts the message to the queue. SendRequest and the reader share
 * m_ackResult and m_ackEvent; Transact and the reader share the slot fields under m_slotMutex and
 * m_responseEvent. Each blocking wait also polls m_stopEvent, so StopReader ends all of them.
 */
#include "termlib/pos_object.h"

#include <poll.h>

#include <algorithm>
#include <cstdio>

#include "platform/clock.h"

namespace junomat {

namespace clk = dl::platform;

CPosObject::CPosObject(unsigned timeoutMs, bool log, ThreadMessageQueue* queue)
    : m_timeoutMs(timeoutMs), m_log(log), m_queue(queue), m_buffer(kReceiveBuffer) {}

// StopReader joins only a joinable thread, so running it here after the derived link has already
// stopped the reader does nothing more.
CPosObject::~CPosObject() { StopReader(); }

void CPosObject::StartReader() {
    try {
        m_reader = std::thread([this] { ReaderLoop(); });
    } catch (const std::system_error&) {
        throw CException(u"Nie można utworzyć wątku odczytywania POS", kResultInternalError);
    }
}

void CPosObject::StopReader() {
    // The flag is set before the event is signalled, so a wait woken by the signal already sees
    // m_stop and returns false.
    m_stop = true;
    m_stopEvent.Signal();
    if (m_reader.joinable()) m_reader.join();
}

// Loops because a poll can wake on the stop event or with nothing readable. Each pass takes the
// remaining time from the clock again, so the waits add up to at most timeoutMs. One poll waits at
// most 2^30 ms, which fits poll's int argument.
bool CPosObject::WaitReadable(int fd, std::uint64_t timeoutMs) const {
    clk::Clock& clock = clk::CurrentClock();
    const std::uint64_t deadline = clock.NowMs() + timeoutMs;
    for (;;) {
        if (m_stop.load()) return false;
        const std::uint64_t now = clock.NowMs();
        if (now >= deadline) return false;
        pollfd fds[2] = {{fd, POLLIN, 0}, {m_stopEvent.Fd(), POLLIN, 0}};
        const auto left = static_cast<int>(std::min<std::uint64_t>(deadline - now, 1u << 30));
        if (clock.Poll(fds, 2, left) > 0 && (fds[0].revents & (POLLIN | POLLERR | POLLHUP))) return true;
    }
}

// With m_lastFrame empty, HandleFrame does not mark the next good frame as resent, whatever its
// key.
void CPosObject::NoteExchange() {
    std::lock_guard lock(m_lastFrameMutex);
    m_lastFrame.clear();
}

void CPosObject::Post(ThreadMessage message) {
    if (m_queue) m_queue->Post(std::move(message));
}

void CPosObject::WriteUnit(const std::uint8_t* data, std::size_t size) {
    std::lock_guard lock(m_writeMutex);
    Write(data, size);
}

// Builds the frame once and sends the same bytes on every attempt. Each attempt waits up to
// m_timeoutMs for the reader's ACK or NAK. If all kAttempts attempts fail, the terminal gets an
// EOT (unless the link is stopping) and the caller gets a time-out CException.
void CPosObject::SendRequest(const TerminalMessage& message) {
    const std::vector<std::uint8_t> frame = BuildFrame(message);

    // A terminal that has just sent a message of one application needs time before it takes a
    // request of another.
    if (m_hasLastPosted.load() && message.appId != m_lastPostedApp.load()) {
        clk::Clock& clock = clk::CurrentClock();
        // For example, if the last posted message came from another application 1200 ms ago, the
        // request first sleeps 1800 ms (kAppSwitchMs 3000). A stop cuts the sleep short.
        const std::uint64_t since = clock.NowMs() - m_lastPostedAt.load();
        if (since < kAppSwitchMs) clk::SleepUnlessBroken((kAppSwitchMs - since) / 1000.0, m_stop, m_stopEvent.Fd());
    }

    // An acknowledgement left from before must not answer this request.
    m_ackResult = 0;
    m_ackEvent.Clear();
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        WriteUnit(frame.data(), frame.size());
        if (m_log) Post(MakePacket(kMsgSentPacket, frame.data(), frame.size()));
        // A NAK also signals the event, with result 0, so a rejected attempt moves on at once
        // rather than waiting out the time-out.
        if (WaitReadable(m_ackEvent.Fd(), m_timeoutMs)) {
            m_ackEvent.Clear();
            // exchange reads the result and resets it to 0 in one step, so the next attempt sees
            // only a fresh ACK.
            if (m_ackResult.exchange(0) == 1) return;
        }
        // A stop ends the attempts with no log entry and no EOT, but the method still throws.
        if (m_stop.load()) break;
        if (m_log)
            Post(MakeError(CException(u"Brak potwierdzenia odebrania pakietu przez terminal POS. Próba " + Dec(attempt),
                                      kResultInvalidData)));
    }
    if (!m_stop.load()) WriteByte(kEot);
    throw CException(u"Niepowodzenie wysyłania pakietu. Terminal nie potwierdził odbioru pakietu żądania",
                     kResultTimeout);
}

// Arms the slot before sending, because the answer can arrive, and HandleFrame can match it,
// before SendRequest returns.
std::unique_ptr<TerminalMessage> CPosObject::Transact(int extraSeconds, const TerminalMessage& message,
                                                      int awaitedOperation) {
    {
        std::lock_guard lock(m_slotMutex);
        m_awaitedApp = message.appId;
        m_awaitedOperation = awaitedOperation;
        m_waiting = true;
        m_response.reset();
        m_responseEvent.Clear();
    }
    try {
        SendRequest(message);
    } catch (...) {
        // Disarming the slot on a failed send makes a late answer get posted to the queue instead
        // of kept here.
        std::lock_guard lock(m_slotMutex);
        m_waiting = false;
        m_response.reset();
        throw;
    }
    // A negative extraSeconds counts as 0. With extraSeconds 5 and a 2000 ms time-out, the answer
    // is awaited for 7000 ms.
    const std::uint64_t wait = static_cast<std::uint64_t>(std::max(extraSeconds, 0)) * 1000 + m_timeoutMs;
    // The result of the wait is ignored; what counts is whether m_response was filled. An EOT
    // wakes this wait with no response, so it also ends in the time-out exception.
    WaitReadable(m_responseEvent.Fd(), wait);
    std::unique_ptr<TerminalMessage> answer;
    {
        std::lock_guard lock(m_slotMutex);
        answer = std::move(m_response);
        m_waiting = false;
        m_responseEvent.Clear();
    }
    if (!answer)
        throw CException(u"Niepowodzenie wysyłania pakietu. Terminal nie odesłał pakietu zwrotnego", kResultTimeout);
    return answer;
}

// Sends operation 99 of application 1 with four zero bytes in DF08, then compares the DF08 of the
// answer, read as an integer, with the given id. On a mismatch the message shows the given id with
// at least 8 digits: 1234 becomes 00001234.
void CPosObject::Synchronize(std::uint32_t terminalId) {
    TerminalMessage request;
    request.appId = 1;
    request.operationId = 99;
    const std::uint8_t zeros[4] = {};
    request.fields.AddBinary(0xDF08, zeros, sizeof zeros);
    const std::unique_ptr<TerminalMessage> answer = Transact(0, request, 99);
    if (answer->fields.GetInt(0xDF08) != terminalId) {
        char id[16];
        std::snprintf(id, sizeof id, "%.08u", static_cast<unsigned>(terminalId));
        throw CException(u"Powiązany terminal ma inny numer TID [" + Ascii(id) + u"] niż podano przy inicjalizacji",
                         kResultInvalidArgument);
    }
}

void CPosObject::Release(std::uint32_t) {}

// Returns one unit per call: a frame from STX through the byte after ETX, a single EOT, ACK or
// NAK, or an empty vector once Read returns 0. The buffer position and the partial frame persist
// between calls, so a datagram that holds several units gives them up over several calls.
std::vector<std::uint8_t> CPosObject::ReadFrame() {
    clk::Clock& clock = clk::CurrentClock();
    for (;;) {
        if (m_pos >= m_fill) {
            const std::uint64_t started = clock.NowMs();
            m_fill = Read(m_buffer.data(), m_buffer.size());
            m_pos = 0;
            if (m_fill == 0) return {};  // stopping
            // A frame whose rest took longer than the time-out to come is not continued.
            if (m_inFrame && clock.NowMs() - started > m_timeoutMs) {
                m_inFrame = m_lrcNext = false;
                m_partial.clear();
            }
        }
        const std::uint8_t b = m_buffer[m_pos++];
        if (m_inFrame && m_lrcNext) {
            // The byte after ETX is the LRC whatever its value, 02, 04, 06 and 15 included.
            m_partial.push_back(b);
            m_inFrame = m_lrcNext = false;
            return std::move(m_partial);
        }
        // A control byte that is not in the LRC position drops any partial frame and is returned
        // on its own.
        if (b == kEot || b == kAck || b == kNak) {
            m_inFrame = false;
            m_partial.clear();
            return {b};
        }
        // An STX in the middle of a frame starts the frame again and drops what was gathered.
        if (b == kStx) {
            m_inFrame = true;
            m_lrcNext = false;
            m_partial.assign(1, b);
            continue;
        }
        if (!m_inFrame) continue;
        if (m_partial.size() >= kLongestFrame) {
            m_inFrame = false;
            m_partial.clear();
            Post(MakeError(CException(u"Odebrano zbyt długi pakiet od terminala POS", kResultInvalidData)));
            continue;
        }
        m_partial.push_back(b);
        if (b == kEtx) m_lrcNext = true;
    }
}

// A failed read goes to HandleReadFailure unless the link is stopping. A successful read clears
// the remembered failure, so if that failure comes back it is posted at once.
void CPosObject::ReaderLoop() {
    while (!m_stop.load()) {
        std::vector<std::uint8_t> unit;
        try {
            unit = ReadFrame();
        } catch (const CException& e) {
            if (m_stop.load()) break;
            HandleReadFailure(e);
            continue;
        }
        m_lastReadFailure.clear();
        if (unit.empty()) continue;
        if (unit.size() == 1) {
            // The terminal took a request (ACK, however late), or gave up one of its frames (EOT): what
            // it sends next is no repetition. A NAK leaves it: the terminal did not take the request.
            if (unit[0] == kAck || unit[0] == kEot) NoteExchange();
            switch (unit[0]) {
                case kEot: {
                    // An EOT also wakes a waiting Transact, with no response.
                    m_badFrames = 0;
                    std::lock_guard lock(m_slotMutex);
                    if (m_waiting) {
                        m_waiting = false;
                        m_responseEvent.Signal();
                    }
                    break;
                }
                case kAck:
                    m_ackResult = 1;
                    m_ackEvent.Signal();
                    break;
                case kNak:
                    m_ackResult = 0;
                    m_ackEvent.Signal();
                    break;
                default: break;
            }
            continue;
        }
        HandleFrame(unit);
    }
}

// m_badFrames rises before parsing and returns to 0 on a good frame or an EOT, so attempt counts
// bad frames in a row: the third unparsable frame in a row is logged as attempt 3. A bad frame is
// NAKed and leaves both m_lastFrame and the slot unchanged.
void CPosObject::HandleFrame(const std::vector<std::uint8_t>& frame) {
    const int attempt = ++m_badFrames;
    if (m_log) Post(MakePacket(kMsgReceivedPacket, frame.data(), frame.size()));
    auto message = std::make_unique<TerminalMessage>();
    try {
        *message = ParseFrame(frame);
    } catch (const CException& e) {
        if (m_log)
            Post(MakeError(
                CException(u"Odebranie niepoprawnego komunikatu od terminala POS. Próba " + Dec(attempt), e)));
        try {
            WriteByte(kNak);
        } catch (const CException& w) {
            Post(MakeError(w));
        }
        return;
    }
    m_badFrames = 0;
    try {
        // The ACK is written before the message is used. If that write fails, the error is posted
        // and the message is dropped.
        WriteByte(kAck);
    } catch (const CException& e) {
        Post(MakeError(e));
        return;
    }
    {
        std::lock_guard lock(m_lastFrameMutex);
        message->resent = m_lastFrame == message->key;
        m_lastFrame = message->key;
    }
    // A message sent again belongs to what came before the exchange (the terminal missed our
    // acknowledgement of it): it goes the way of the messages nobody waits for, and the exchange waits
    // on for its own answer.
    if (!message->resent) {
        std::lock_guard lock(m_slotMutex);
        // An answer matches only when both its application and its operation equal those of the
        // request; any other message is posted.
        if (m_waiting && message->appId == m_awaitedApp && message->operationId == m_awaitedOperation) {
            m_response = std::move(message);
            m_waiting = false;
            m_responseEvent.Signal();
            return;
        }
    }
    // Remembered before the post, so that a request made on seeing the message already waits.
    m_lastPostedAt = clk::CurrentClock().NowMs();
    m_lastPostedApp = message->appId;
    m_hasLastPosted = true;
    Post(MakeMessage(std::move(message)));
}

void CPosObject::HandleReadFailure(const CException& error) {
    // A line that keeps failing (the device is gone) is tried again every 100 ms, and the same
    // failure is posted at most once a minute.
    const std::uint64_t now = clk::CurrentClock().NowMs();
    if (error.Message() != m_lastReadFailure || now - m_lastReadFailureAt >= kReadFailureRepostMs) {
        Post(MakeError(error));
        m_lastReadFailure = error.Message();
        m_lastReadFailureAt = now;
    }
    // Resetting the parse state and the buffer indices keeps bytes from before the failure out of
    // any later frame.
    m_inFrame = m_lrcNext = false;
    m_partial.clear();
    m_pos = m_fill = 0;
    clk::SleepUnlessBroken(kReadRetryMs / 1000.0, m_stop, m_stopEvent.Fd());
}

}  // namespace junomat
