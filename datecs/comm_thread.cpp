#include "datecs/comm_thread.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "platform/clock.h"
#include "platform/debug_output.h"
#include "platform/fs.h"

namespace datecs {

using dl::platform::CurrentClock;

std::string FormatTraceLine(const char* direction, std::uint64_t ms, const std::uint8_t* data, std::size_t size) {
    // Integers only: the decimal separator stays '.' whatever the locale says.
    char head[48];
    std::snprintf(head, sizeof head, "%s %" PRIu64 ".%03u00\t", direction, ms / 1000, static_cast<unsigned>(ms % 1000));
    std::string line = head;
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (std::size_t i = 0; i < size; ++i) {
        line += kDigits[data[i] >> 4];
        line += kDigits[data[i] & 0x0F];
        line += ' ';
    }
    line += "\r\n";
    return line;
}

std::string TracePath() {
    if (const char* path = std::getenv("VARNOX_TRACE")) return path;
    return dl::platform::TempFolder() + "/datecs.log";
}

tCommThread::tCommThread(int port, int baud, int secondPort)
    : m_portNumber(port), m_baud(baud), m_secondPort(secondPort) {}

tCommThread::~tCommThread() { StopThread(true, 0); }

bool tCommThread::Open() {
    dl::platform::SerialLine line;
    line.baud = m_baud;
    line.dataBits = 8;
    line.parity = 'N';
    line.stopBits = 1;
    line.flow = dl::platform::SerialFlow::None;
    // Linux raises both lines when a port opens: RTS stays low until a command is sent, and DTR is
    // raised only once the line is set.
    line.dtr = false;
    line.rts = false;
    if (m_port.Open(dl::platform::SerialPort::PathOfPort(m_portNumber), line) != dl::platform::SerialStatus::Ok)
        return false;
    if (!m_port.SetDtr(true)) {
        m_port.Close();
        return false;
    }
    return true;
}

void tCommThread::Start() {
    if (!m_thread.joinable() && m_port.IsOpen()) m_thread = std::thread([this] { Execute(); });
}

void tCommThread::Stop(unsigned drainMs) { StopThread(false, drainMs); }

void tCommThread::StopThread(bool abort, unsigned drainMs) {
    if (!m_thread.joinable()) return;
    m_drainMs = drainMs;
    if (abort) {
        m_abort = true;
        m_abortEvent.Signal();
    }
    m_quit = true;
    m_quitEvent.Signal();
    m_thread.join();
}

int tCommThread::Enqueue(const std::string& text) {
    std::lock_guard lock(m_queueMutex);
    if (m_queue.size() > kQueueLimit) return -1;
    if (!text.empty()) m_queue.push_back(text);
    return 0;
}

void tCommThread::ClearQueue() {
    std::lock_guard lock(m_queueMutex);
    m_queue.clear();
}

std::vector<std::string> tCommThread::QueuedTexts() const {
    std::lock_guard lock(m_queueMutex);
    return {m_queue.begin(), m_queue.end()};
}

void tCommThread::ClearAnswer() {
    m_answerEvent.Clear();
    m_answer.store(0, std::memory_order_release);
}

void tCommThread::Execute() {
    if (const std::string path = TracePath(); !path.empty())
        m_trace.Reset(dl::platform::OpenOwnFileForWriting(path, true));
    // Asked to stop, the thread goes on (reading, acknowledging and polling as ever) until what the
    // exports queued last (their closing keys) has gone out, within the time Stop gives it.
    std::uint64_t quitAt = 0;
    bool draining = false;
    while (!m_abort.load()) {
        if (m_quit.load()) {
            if (!draining) {
                draining = true;
                quitAt = CurrentClock().NowMs();
            }
            std::lock_guard lock(m_queueMutex);
            if (m_queue.empty() || m_lineGone.load() || CurrentClock().NowMs() - quitAt >= m_drainMs.load()) break;
        }
        switch (WaitRound(draining)) {
            case Round::Input: ReadInput(); break;
            case Round::Quiet: IdleTick(); break;
            case Round::Quit: break;
        }
    }
    m_port.Close();
    ClearQueue();
    m_trace.Reset();
}

tCommThread::Round tCommThread::WaitRound(bool draining) {
    auto& clock = CurrentClock();
    const std::uint64_t start = clock.NowMs();
    for (;;) {
        const std::uint64_t passed = clock.NowMs() - start;
        if (passed >= kRoundMs) return Round::Quiet;
        // A hung-up line is watched no more: it would report itself ready for ever.
        // While draining, the quit event stays set: only an abort ends the round then.
        pollfd fds[2] = {{m_lineGone.load() ? -1 : m_port.Fd(), POLLIN, 0},
                         {draining ? m_abortEvent.Fd() : m_quitEvent.Fd(), POLLIN, 0}};
        if (clock.Poll(fds, 2, static_cast<int>(kRoundMs - passed)) <= 0) continue;
        if (fds[1].revents) return Round::Quit;
        if (fds[0].revents) {
            m_lineTrouble = (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
            return Round::Input;
        }
    }
}

void tCommThread::IdleTick() {
    if (m_lineGone.load()) return;
    if (m_pending) {
        WriteRaw(std::array<std::uint8_t, 2>{0x13, 0x13});
        m_pending = false;
    }
    SendNext();
    WriteRaw(kIdlePoll);
}

void tCommThread::ReadInput() {
    std::vector<std::uint8_t> bytes;
    const int n = m_port.ReadAvailable(bytes, 2048);
    if (n < 0 || (n == 0 && m_lineTrouble)) {
        m_lineGone = true;  // hung up: the line is watched no more, so nothing spins on it
        return;
    }
    if (n == 0) return;
    Trace("RX", bytes.data(), bytes.size());
    m_cutter.Append(bytes.data(), bytes.size());
    ParseAnswers();
}

void tCommThread::ParseAnswers() {
    while (auto frame = m_cutter.Next()) {
        if (!frame->good) continue;
        WriteRaw(std::array<std::uint8_t, 1>{0x06});
        if (AnswerLines(frame->text).size() < 2) {
            m_pending = true;
            continue;
        }
        std::string text = frame->text;
        std::replace(text.begin(), text.end(), ';', '\r');
        dl::platform::DebugOutput(text);
        m_answer.store(-1, std::memory_order_release);
        m_answerEvent.Signal();
        SendNext();
    }
}

// The queue lock is held only to take the text out, not across the send's pauses: an export that
// queues or clears while a command goes out does not wait for it (nor stop pumping). What reaches the
// register is the same: the command under way was out of the queue already, and a clear drops the
// texts behind it either way.
void tCommThread::SendNext() {
    Pause(100);
    std::string text;
    {
        std::lock_guard lock(m_queueMutex);
        if (m_queue.empty() || m_abort.load()) return;
        text = std::move(m_queue.front());
        m_queue.pop_front();
    }
    dl::platform::DebugOutput(text);
    SendCommand(text);
}

void tCommThread::SendCommand(const std::string& text) {
    m_port.SetRts(true);
    Pause(100);
    std::size_t from = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos && !m_abort.load();
         from = end + 1, end = text.find('\n', from)) {
        const auto* line = reinterpret_cast<const std::uint8_t*>(text.data() + from);
        const std::size_t size = end + 1 - from;
        if (!WriteAll(line, size)) break;
        Trace("TX", line, size);
        Pause(200);
        m_pending = true;
    }
    m_port.SetRts(false);
    Pause(100);
}

void tCommThread::WriteRaw(const std::uint8_t* data, std::size_t size) {
    if (WriteAll(data, size)) Trace("TX", data, size);
}

// Writes every byte and waits until the line has sent them (so that RTS never drops under a byte);
// gives up after the bytes' line time and a second more.
bool tCommThread::WriteAll(const std::uint8_t* data, std::size_t size) {
    if (m_lineGone.load()) return false;
    auto& clock = CurrentClock();
    const auto lineMs = [this](std::size_t bytes) { return static_cast<std::uint64_t>(bytes) * 10000 / m_baud; };
    const std::uint64_t deadline = clock.NowMs() + lineMs(size) + 1000;
    std::size_t done = 0;
    while (done < size) {
        const long n = m_port.WriteSome(data + done, size - done);
        if (n < 0) {
            m_lineGone = true;
            return false;
        }
        done += static_cast<std::size_t>(n);
        if (done == size) break;
        const std::uint64_t now = clock.NowMs();
        if (now >= deadline || m_abort.load()) return false;
        pollfd fds[2] = {{m_port.Fd(), POLLOUT, 0}, {m_abortEvent.Fd(), POLLIN, 0}};
        clock.Poll(fds, 2, static_cast<int>(deadline - now));
    }
    for (int queued = m_port.OutputCount(); queued > 0; queued = m_port.OutputCount()) {
        const std::uint64_t now = clock.NowMs();
        if (now >= deadline || m_abort.load()) return false;
        pollfd abort{m_abortEvent.Fd(), POLLIN, 0};
        clock.Poll(&abort, 1, static_cast<int>(std::min<std::uint64_t>(lineMs(queued) + 1, deadline - now)));
    }
    return true;
}

void tCommThread::Pause(unsigned ms) {
    dl::platform::SleepUnlessBroken(ms / 1000.0, m_abort, m_abortEvent.Fd());
}

void tCommThread::Trace(const char* direction, const std::uint8_t* data, std::size_t size) {
    if (!m_trace.Valid()) return;
    const std::string line = FormatTraceLine(direction, CurrentClock().NowMs(), data, size);
    // One write per line: the line is in the file when it returns.
    [[maybe_unused]] const ssize_t written = ::write(m_trace.Get(), line.data(), line.size());
}

}  // namespace datecs
