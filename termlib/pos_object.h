// The link to the payment terminal, whatever carries it. One reader thread per link assembles frames
// and control bytes, acknowledges good frames and rejects bad ones, hands an awaited answer to the
// caller waiting in Transact and posts everything else to the library's message queue (1025-1028).
// Callers send with SendRequest (three attempts, then EOT) and exchange with Transact.
//
// Every wait blocks in poll (through the clock, so that tests run time-outs at once) on the event it
// waits for and on the link's stop event.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/event.h"
#include "termlib/exception.h"
#include "termlib/terminal_message.h"
#include "termlib/thread_messages.h"

namespace junomat {

class CPosObject {
public:
    static constexpr std::size_t kReceiveBuffer = 65536;   // a whole datagram fits
    static constexpr std::size_t kLongestFrame = 65536;    // a partial frame beyond this is dropped
    static constexpr unsigned kAppSwitchMs = 3000;         // a request to another application waits this long after a message
    static constexpr unsigned kReadRetryMs = 100;          // between attempts of a read that keeps failing
    static constexpr unsigned kReadFailureRepostMs = 60000;
    static constexpr int kAttempts = 3;

    CPosObject(unsigned timeoutMs, bool log, ThreadMessageQueue* queue);
    virtual ~CPosObject();
    CPosObject(const CPosObject&) = delete;
    CPosObject& operator=(const CPosObject&) = delete;

    // 256 for RS-232, 768 for UDP.
    virtual int GetInterfaceType() const = 0;
    // Checks the terminal id with operation 99 (the UDP link finds its terminal by broadcast instead).
    virtual void Synchronize(std::uint32_t terminalId);
    virtual void Release(std::uint32_t terminalId);

    // Sends a request and waits for its acknowledgement: three attempts of the time-out each, then
    // EOT and code 1.
    void SendRequest(const TerminalMessage& message);
    // Sends a request and waits for the answer (application of the request, the given operation) up
    // to extraSeconds beyond the time-out. No answer, or an EOT from the terminal: code 1. A frame the
    // terminal sent again (TerminalMessage::resent) is never the answer.
    std::unique_ptr<TerminalMessage> Transact(int extraSeconds, const TerminalMessage& message, int awaitedOperation);

    unsigned TimeoutMs() const { return m_timeoutMs; }
    // Frames received in a row that failed to parse.
    int BadFrames() const { return m_badFrames.load(); }

protected:
    // Fills buffer with what the line brings, at most capacity bytes; blocks until something came or
    // the link stops (then 0). A failure is a CException.
    virtual std::size_t Read(std::uint8_t* buffer, std::size_t capacity) = 0;
    // Sends all bytes (one datagram on UDP). A failure is a CException.
    virtual void Write(const std::uint8_t* data, std::size_t size) = 0;

    // The concrete link starts the reader once its line is open, and stops it before its line goes.
    void StartReader();
    void StopReader();
    bool Stopping() const { return m_stop.load(); }
    int StopFd() const { return m_stopEvent.Fd(); }
    // Waits until fd is readable or timeoutMs passed on the clock; false on time-out or stop.
    bool WaitReadable(int fd, std::uint64_t timeoutMs) const;
    void Post(ThreadMessage message);
    bool Logging() const { return m_log; }
    // The terminal answered the host outside the frames (the UDP discovery): a frame after this is no
    // repetition of one before.
    void NoteExchange();

private:
    std::vector<std::uint8_t> ReadFrame();
    void ReaderLoop();
    void HandleFrame(const std::vector<std::uint8_t>& frame);
    void HandleReadFailure(const CException& error);
    // Writes under the write lock, so that an acknowledgement never lands inside a frame.
    void WriteUnit(const std::uint8_t* data, std::size_t size);
    void WriteByte(std::uint8_t byte) { WriteUnit(&byte, 1); }

    const unsigned m_timeoutMs;
    const bool m_log;
    ThreadMessageQueue* const m_queue;
    std::atomic<bool> m_stop{false};
    dl::platform::WakeEvent m_stopEvent;
    std::thread m_reader;

    // The reader's state.
    std::vector<std::uint8_t> m_buffer;
    std::size_t m_fill = 0;
    std::size_t m_pos = 0;
    std::vector<std::uint8_t> m_partial;
    bool m_inFrame = false;
    bool m_lrcNext = false;
    std::atomic<int> m_badFrames{0};
    std::u16string m_lastReadFailure;
    std::uint64_t m_lastReadFailureAt = 0;

    // Acknowledgement of the request being sent: 1 ACK, 0 NAK or none.
    dl::platform::WakeEvent m_ackEvent;
    std::atomic<int> m_ackResult{0};
    std::mutex m_writeMutex;

    // The request/response slot.
    std::mutex m_slotMutex;
    bool m_waiting = false;
    int m_awaitedApp = 1;
    int m_awaitedOperation = 0;
    std::unique_ptr<TerminalMessage> m_response;
    dl::platform::WakeEvent m_responseEvent;

    // The last good frame the terminal sent (another good frame takes its place), while nothing else of
    // the terminal's passed after it: its acknowledgement of a request, its EOT or a discovery answer
    // empty it. The terminal sends a frame again, before it sends or takes anything else, when it missed
    // our acknowledgement; a frame whose message is this one's (TerminalMessage::key) is that frame
    // again.
    std::mutex m_lastFrameMutex;
    std::vector<std::uint8_t> m_lastFrame;

    // The last message posted as 1025: its application and arrival tick (none yet: no delay).
    std::atomic<bool> m_hasLastPosted{false};
    std::atomic<int> m_lastPostedApp{1};
    std::atomic<std::uint64_t> m_lastPostedAt{0};
};

// A link for a connection text: "interface=rs port=COMn name=value ..." or "interface=eth
// comm_port=N broadcast_port=M", case ignored. A text of neither form, or a port number outside
// 1-65535, fails with code 4.
std::unique_ptr<CPosObject> CreateEndpoint(std::u16string_view text, unsigned timeoutMs, bool log,
                                           ThreadMessageQueue* queue);

}  // namespace junomat
