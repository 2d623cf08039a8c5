// CFarexOnUsbPing: keeps a Farex Flex printer's receipt alive between two calls of the host. The
// printer gives up an open receipt when it hears nothing for two minutes, and between the calls no
// job of the service runs; so this small job writes one "A" to the port 120 s after its start or its
// last byte, until the driver stops it.
//
// The job shares the serial link with the protocol, which has no lock: the driver stops AND joins
// it (StopAndJoin) before any other use of the port, so a byte never lands inside a frame. Between
// two bytes the job blocks in poll on its stop event and the link's break event, so a stop or a user
// break ends its wait at once and it costs nothing while it waits. Time runs on the monotonic clock:
// a wall clock set back does not silence the printer.
#pragma once

#include <cstdint>

#include "core/ostrel.h"
#include "core/thread_job.h"
#include "platform/event.h"

class CGiga;

class CFarexOnUsbPing : public CThreadJob {
public:
    static constexpr std::int64_t kIntervalMs = 120000;

    CFarexOnUsbPing() = default;
    ~CFarexOnUsbPing() override;

    // The first byte goes out 120 s from now.
    int StartPing(const CGiga& protocol);
    // Starts again on the schedule it had (after a stop that turned out not to be needed).
    int ResumePing();
    int Run() override;
    int Prepare() override;
    void Stop() override;

    std::int64_t m_tLastPing = 0;  // monotonic milliseconds of the last byte or of the start
    COstrel* m_pSerial = nullptr;
    int m_nPort = 0;

private:
    // Waits up to ms; false when a stop or a user break came first.
    bool WaitUnlessStopped(std::int64_t ms);

    dl::platform::WakeEvent m_stopEvent;  // readable from a stop until the next start
};
