#include "printers/giga/farex_on_usb_ping.h"

#include <poll.h>

#include <algorithm>

#include "platform/clock.h"
#include "printers/giga/giga.h"

namespace {

std::int64_t NowMs() { return static_cast<std::int64_t>(dl::platform::CurrentClock().NowMs()); }

// A clock that does not block in poll (a test's virtual clock) is stepped in rounds of this length.
constexpr std::int64_t kRoundMs = 10;
// Without descriptors to wait on, a stop or break is looked for this often.
constexpr std::int64_t kNoEventRoundMs = 100;

}  // namespace

CFarexOnUsbPing::~CFarexOnUsbPing() { StopAndJoin(); }

int CFarexOnUsbPing::StartPing(const CGiga& protocol) {
    m_tLastPing = NowMs();
    m_pSerial = protocol.m_pSerial;
    m_nPort = protocol.m_nPort;
    return Start(nullptr, 0);
}

int CFarexOnUsbPing::ResumePing() { return Start(nullptr, 0); }

int CFarexOnUsbPing::Prepare() {
    if (!m_pSerial) return 0;
    m_stopEvent.Clear();
    return 1;
}

void CFarexOnUsbPing::Stop() {
    CThreadJob::Stop();
    m_stopEvent.Signal();
}

bool CFarexOnUsbPing::WaitUnlessStopped(std::int64_t ms) {
    dl::platform::Clock& clock = dl::platform::CurrentClock();
    const std::int64_t end = NowMs() + ms;
    for (;;) {
        if (StopRequested() || m_pSerial->BreakFlag().load(std::memory_order_acquire)) return false;
        const std::int64_t left = end - NowMs();
        if (left <= 0) return true;
        if (!clock.BlocksInPoll()) {
            clock.SleepMs(static_cast<unsigned>(std::min(left, kRoundMs)));
            continue;
        }
        pollfd fds[2] = {{m_stopEvent.Fd(), POLLIN, 0}, {m_pSerial->BreakFd(), POLLIN, 0}};
        const bool events = fds[0].fd >= 0 && fds[1].fd >= 0;
        clock.Poll(fds, 2, static_cast<int>(std::min(left, events ? std::int64_t{1} << 30 : kNoEventRoundMs)));
    }
}

int CFarexOnUsbPing::Run() {
    CChrArr ping("A");
    // After a user break no byte may follow; the job ends without waiting for the next one.
    while (WaitUnlessStopped(m_tLastPing + kIntervalMs - NowMs())) {
        m_tLastPing = NowMs();
        if (m_pSerial->Write(m_nPort, ping, 0) == 0) break;
    }
    return 0;
}
