#include "printers/giga/farex_on_usb_ping.h"

#include "platform/clock.h"
#include "printers/giga/giga.h"

namespace {

std::int64_t NowMs() { return static_cast<std::int64_t>(dl::platform::CurrentClock().NowMs()); }

constexpr unsigned kRoundMs = 10;
constexpr unsigned kPauseMs = 2000;

}  // namespace

CFarexOnUsbPing::~CFarexOnUsbPing() { StopAndJoin(); }

int CFarexOnUsbPing::StartPing(const CGiga& protocol) {
    m_tLastPing = NowMs();
    m_pSerial = protocol.m_pSerial;
    m_nPort = protocol.m_nPort;
    return Start(nullptr, 0);
}

int CFarexOnUsbPing::ResumePing() { return Start(nullptr, 0); }

bool CFarexOnUsbPing::PauseUnlessStopped(unsigned ms) const {
    for (unsigned slept = 0; slept < ms; slept += kRoundMs) {
        if (StopRequested() || m_pSerial->IsBreak()) return false;
        dl::platform::CurrentClock().SleepMs(kRoundMs);
    }
    return !StopRequested();
}

int CFarexOnUsbPing::Run() {
    CChrArr ping("A");
    while (!StopRequested()) {
        // After a user break no byte may follow; the job ends without waiting for the next one.
        if (m_pSerial->IsBreak()) break;
        const std::int64_t now = NowMs();
        if (now - m_tLastPing >= kIntervalMs) {
            m_tLastPing = now;
            if (m_pSerial->Write(m_nPort, ping, 0) == 0) break;
        }
        PauseUnlessStopped(kPauseMs);
    }
    return 0;
}
