// One open printer of the stand-in library: its line, the thread that moves its frames, and the
// requests that wait for an answer, found again by the number their frame carried.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/event.h"
#include "standin/poscombo/combo_frame.h"
#include "standin/poscombo/combo_link.h"

namespace combo {

// A request from its creation to its destruction. Shared by the library's table, its device's
// thread and the threads that wait for it, so that none of them is left holding freed memory.
struct Request {
    enum class Phase { Created, Posted, Done, Failed };

    std::uintptr_t device = 0;
    std::string name;
    std::string params;
    std::vector<Pair> pushed;

    std::mutex mutex;
    Phase phase = Phase::Created;
    std::uint32_t number = 0;
    int failure = 0;               // Failed: the code a wait gives
    std::uint32_t status = 0;      // Done: the printer's code
    std::vector<Pair> values;      // Done: the answer's values, in order
    std::size_t popped = 0;        // values already taken by POS_PopResponseValue
    dl::platform::WakeEvent done;  // signalled once, when the request leaves Posted; never cleared

    // Leaves Posted (only from Posted; the caller holds mutex).
    void Finish(Phase to, int code);
};

class Device {
public:
    // Opens the line and runs the opening exchange; nullptr with the code in error.
    static std::unique_ptr<Device> Open(int kind, const std::map<unsigned, std::string>& params, int& error);
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // Sends the request's frame and awaits its answer; the code: 0, or kCommError when the line is
    // lost. The caller has checked and locked nothing.
    int Post(const std::shared_ptr<Request>& request);
    // The request's answer is no longer awaited (its wait ran out, it was destroyed).
    void Forget(std::uint32_t number);
    // Stops the thread and closes the line; requests still awaited fail with kCancelled.
    void Close();

    // How long the opening exchange waits for the printer.
    static constexpr int kOpeningAnswerMs = 3000;
    // How long a frame may take to leave before the line counts as lost.
    static constexpr int kSendMs = 5000;

private:
    explicit Device(std::unique_ptr<Link> link);
    int OpeningExchange();
    void Run();
    long ReadSome();  // bytes read, -1 when the line is lost
    bool WriteSome();
    void Deliver(const FrameReader::Result& result);
    void Lose();  // the line is gone: every awaited request fails with kCommError

    std::unique_ptr<Link> m_link;
    FrameReader m_reader;
    dl::platform::WakeEvent m_wake;  // new bytes to send, or stop

    mutable std::mutex m_mutex;
    std::uint32_t m_nextNumber = 1;
    std::map<std::uint32_t, std::weak_ptr<Request>> m_awaited;
    Bytes m_outbox;
    std::uint64_t m_outboxSince = 0;  // ms on the steady clock when the oldest unsent byte was queued
    bool m_stop = false;
    bool m_lost = false;
    std::thread m_thread;
};

}  // namespace combo
