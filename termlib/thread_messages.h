// The messages a terminal link posts to the library's message-queue thread, and the queue they go
// into. Every parameter is owned by the message, so the receiver frees it whatever its handling does.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/event.h"
#include "termlib/exception.h"
#include "termlib/terminal_message.h"

namespace junomat {

enum ThreadMessageId : unsigned {
    kMsgTerminalMessage = 1025,  // a good frame that no exchange waits for
    kMsgLinkError = 1026,        // an error of the link's reader (or of a send attempt)
    kMsgReceivedPacket = 1027,   // a received frame, before parsing
    kMsgSentPacket = 1028,       // a frame as one send attempt wrote it
};

// The local time of posting, field for field as the hosts' SYSTEMTIME.
struct SystemTime {
    std::uint16_t wYear = 0;
    std::uint16_t wMonth = 0;
    std::uint16_t wDayOfWeek = 0;
    std::uint16_t wDay = 0;
    std::uint16_t wHour = 0;
    std::uint16_t wMinute = 0;
    std::uint16_t wSecond = 0;
    std::uint16_t wMilliseconds = 0;
};
// The local time now (platform/fs's, which tests replace to step over midnight).
SystemTime LocalSystemTime();

struct RawPacket {
    std::vector<std::uint8_t> bytes;
    std::size_t Length() const { return bytes.size(); }
    std::size_t Capacity() const { return bytes.capacity(); }
};

struct ThreadMessage {
    unsigned id = 0;
    std::uint64_t session = 0;  // the queue's session when it was posted

    std::unique_ptr<TerminalMessage> message;  // 1025
    std::unique_ptr<CException> error;         // 1026
    std::unique_ptr<RawPacket> packet;         // 1027, 1028
    std::unique_ptr<SystemTime> time;          // always
};

// A thread's message queue: any thread posts, the owning thread takes. Fd is readable while messages
// wait, so that the owner blocks in poll on it beside its other events.
//
// An owner that takes with TakeToHandle and says Handled when done lets another thread tell when
// every message posted so far has been handled (Idle), and wait for it in poll (HandledFd turns
// readable at each Handled). Each message is stamped with the queue's session when posted, so that
// the owner can tell a message of a session that ended since (EndSession) from one of the session on.
// A handler that calls its host begins a delivery for the message's session (BeginDelivery), which
// fails once that session ended, and ends it when done: the check and the count go under the lock
// EndSession takes, so that whoever ends the session can wait for the deliveries already begun
// (Delivering; HandledFd turns readable at each delivery's end too).
class ThreadMessageQueue {
public:
    void Post(ThreadMessage message);
    std::optional<ThreadMessage> Take();
    std::size_t Size() const;
    int Fd() const { return m_ready.Fd(); }

    std::optional<ThreadMessage> TakeToHandle();
    void Handled();
    // No message waits and none is being handled.
    bool Idle() const;
    int HandledFd() const { return m_handled.Fd(); }
    void ClearHandled() { m_handled.Clear(); }
    // Every message waiting, at once: for a thread that handles them in the owner's stead.
    std::deque<ThreadMessage> TakeAll();
    // The messages posted so far belong to a session that ended; those posted from now on to the next.
    void EndSession();
    std::uint64_t Session() const;
    // Whether a message of session may still call its host; if so, one delivery more is under way.
    bool BeginDelivery(std::uint64_t session);
    void EndDelivery();
    bool Delivering() const;

private:
    mutable std::mutex m_mutex;
    std::deque<ThreadMessage> m_messages;
    dl::platform::WakeEvent m_ready;
    std::size_t m_inHand = 0;
    dl::platform::WakeEvent m_handled;
    std::uint64_t m_session = 0;
    std::size_t m_delivering = 0;
};

ThreadMessage MakeMessage(std::unique_ptr<TerminalMessage> message);
ThreadMessage MakeError(const CException& error);
ThreadMessage MakePacket(unsigned id, const std::uint8_t* data, std::size_t size);

}  // namespace junomat
