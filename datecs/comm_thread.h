// tCommThread: the one link thread of the library, owner of the serial port to the register. The
// receipt functions only queue command texts (key sequences) and wait for the answer flag; the thread
// sends the commands line by line with RTS raised, polls the register while idle, cuts the answer
// frames out of the received bytes, acknowledges the good ones and raises the answer flag, and traces
// every byte it sends or receives.
//
// Each round waits (one Clock::Poll at a time) up to 200 ms for the line or the quit event. Bytes:
// they are read and cut into frames. A quiet round (the idle tick): the pending pair 13 13 when a
// command line or a one-line answer came since, then the next queued command, then the poll bytes.
// A two-line answer sends the next command at once. Every pause and time is the platform clock's.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "datecs/answer_frames.h"
#include "platform/event.h"
#include "platform/serial.h"
#include "platform/unique_fd.h"

namespace datecs {

// One trace line: direction, blank, the clock's seconds with five decimals ('.' in any locale), a
// tab, every byte as two upper-case hexadecimal digits and a blank, CR LF.
std::string FormatTraceLine(const char* direction, std::uint64_t ms, const std::uint8_t* data, std::size_t size);
// The trace file: the path VARNOX_TRACE names (empty: none), else datecs.log in the temporary folder.
std::string TracePath();

class tCommThread {
public:
    static constexpr std::size_t kQueueLimit = 100;  // texts waiting; one more is refused
    static constexpr unsigned kRoundMs = 200;
    // The poll bytes of an idle round. A constant without a destructor: when a process or an unload
    // ends with the link still running, the link stops in DatecsKeying's destructor, and a
    // function-local static made after it would be gone by then.
    static constexpr std::array<std::uint8_t, 10> kIdlePoll = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                               0xFF, 0x11, 0x11, 0x30, 0x31};

    tCommThread(int port, int baud, int secondPort);
    // Stops a running thread at once: what is still queued is not sent.
    ~tCommThread();
    tCommThread(const tCommThread&) = delete;
    tCommThread& operator=(const tCommThread&) = delete;

    // Opens COM port `port` at the baud, 8N1, no flow control, RTS low, then raises DTR. False when
    // the port is missing, held, refuses its settings or DTR: nothing stays open then.
    bool Open();
    // Starts the thread body (after a successful Open).
    void Start();
    // Ends the thread body: the texts still queued are sent first (for at most drainMs), then the port
    // is closed; returns when the thread has ended.
    void Stop(unsigned drainMs);

    // Queues one command text: 0, or -1 when more than 100 wait already (an empty text is ignored).
    int Enqueue(const std::string& text);
    void ClearQueue();
    std::vector<std::string> QueuedTexts() const;

    // The answer flag: -1 once a frame of two or more lines came, until cleared.
    void ClearAnswer();
    bool Answered() const { return m_answer.load(std::memory_order_acquire) != 0; }
    // Readable after an answer (also after one that was cleared since: check Answered, then
    // TakeAnswerWake before waiting again).
    int AnswerFd() const { return m_answerEvent.Fd(); }
    void TakeAnswerWake() { m_answerEvent.Clear(); }

    // Whether the line hung up (the thread writes and reads no more).
    bool LineGone() const { return m_lineGone.load(); }
    int SecondPort() const { return m_secondPort; }  // kept, not used

private:
    enum class Round { Input, Quiet, Quit };

    void Execute();
    Round WaitRound(bool draining);
    void IdleTick();
    void ReadInput();
    void ParseAnswers();
    void SendNext();
    void SendCommand(const std::string& text);
    void WriteRaw(const std::uint8_t* data, std::size_t size);
    template <std::size_t N>
    void WriteRaw(const std::array<std::uint8_t, N>& bytes) {
        WriteRaw(bytes.data(), N);
    }
    bool WriteAll(const std::uint8_t* data, std::size_t size);
    void Pause(unsigned ms);
    void Trace(const char* direction, const std::uint8_t* data, std::size_t size);
    void StopThread(bool abort, unsigned drainMs);

    const int m_portNumber;
    const int m_baud;
    const int m_secondPort;
    dl::platform::SerialPort m_port;
    AnswerCutter m_cutter;
    bool m_pending = false;
    bool m_lineTrouble = false;  // the last round saw the line hang up or fail
    dl::UniqueFd m_trace;

    mutable std::mutex m_queueMutex;
    std::deque<std::string> m_queue;

    std::atomic<std::int32_t> m_answer{0};
    dl::platform::WakeEvent m_answerEvent;

    std::atomic<bool> m_quit{false};
    std::atomic<bool> m_abort{false};
    std::atomic<bool> m_lineGone{false};
    std::atomic<unsigned> m_drainMs{0};
    dl::platform::WakeEvent m_quitEvent;
    dl::platform::WakeEvent m_abortEvent;
    std::thread m_thread;
};

}  // namespace datecs
