/*
 * Simulates a payment terminal that a host reaches over a pseudo-terminal, over UDP, or both, with
 * one background thread running Serve. Serve polls a wake eventfd, the pty master and the
 * discovery and exchange sockets. TakeBytes cuts the bytes it reads into frames and control bytes
 * for TakeFrame and TakeControl, and TakeDiscovery handles discovery datagrams. TakeFrame checks a
 * frame, records it, answers ACK or NAK and queues answers in out. SendNext sends that queue one
 * frame at a time, resending on NAK or a missed ACK until kAttempts, then EOT. Armed faults bend
 * single steps, and each recorded unit wakes waiters on m_recorded.
 */
#include "sim/junomat-terminal/junomat_terminal_simulator.h"

#include "sim/junomat-terminal/device_voucher_requests.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "sim/junomat-terminal/junomat_app_requests.h"

namespace sim {
namespace {

// Frames run from STX to ETX followed by one LRC byte, and FS separates header, text and fields.
// ACK, NAK and EOT travel alone outside frames.
constexpr std::uint8_t kStx = 0x02, kEtx = 0x03, kEot = 0x04, kAck = 0x06, kNak = 0x15, kFs = 0x1C;
// Written ahead of a frame's STX when kNoiseBeforeStx is armed, so these bytes arrive outside any
// frame.
const Bytes kNoise = {'z', 0x00, 0x7F, 0xFF, 'q'};

using Clock = std::chrono::steady_clock;

// Application 3 and anything above 10 count as unknown, and TakeFrame NAKs them.
bool KnownApp(int app) { return app == 1 || app == 2 || (app >= 4 && app <= 10); }

// Each nibble from index from on must be 0 to 9, with at least one byte and no upper length limit.
bool PackedDigits(const Bytes& value, std::size_t from) {
    if (value.size() <= from) return false;
    for (std::size_t i = from; i < value.size(); ++i)
        if ((value[i] >> 4) > 9 || (value[i] & 0x0F) > 9) return false;
    return true;
}

// What is wrong with a request of the payment application (or a receipt copy), as the terminal
// takes them: a payment request carries DF01, DF02, DF0C, DF0A, DF0B, DF05, DF03, DF04 in this
// order, each only where its type allows; the currency answer DF5B (4 bytes) and DF5D (1 or 2); a
// receipt copy nothing at all. Empty when the request is good.
std::string PaymentRequestFault(int app, int op, const std::string& text, const std::vector<JunomatField>& fields) {
    // A receipt copy (operation 80) must be empty. It is tested before the app 1 check so it also
    // covers applications 7 to 10.
    if (op == 80 && (app == 1 || app == 7 || app == 8 || app == 9 || app == 10))
        return (text.empty() && fields.empty()) ? "" : "receipt copy with content";
    if (app != 1) return "";
    // The currency answer is exactly DF5B of 4 bytes, then DF5D of one byte 1 or 2.
    if (op == 71) {
        if (fields.size() != 2 || fields[0].tag != 0xDF5B || fields[0].value.size() != 4 || fields[1].tag != 0xDF5D ||
            fields[1].value.size() != 1 || (fields[1].value[0] != 1 && fields[1].value[0] != 2))
            return "bad currency answer";
        return "";
    }
    if (op != 1) return "";
    if (!text.empty()) return "payment request with a text";
    static const unsigned kOrder[] = {0xDF01, 0xDF02, 0xDF0C, 0xDF0A, 0xDF0B, 0xDF05, 0xDF03, 0xDF04};
    // tags holds each field at its position in kOrder. last is the previous position, so a
    // repeated or earlier tag fails as out of order.
    int last = -1;
    const Bytes* tags[8] = {};
    for (const JunomatField& f : fields) {
        int at = -1;
        for (int i = 0; i < 8; ++i)
            if (kOrder[i] == f.tag) at = i;
        if (at < 0) return "unexpected payment field";
        if (at <= last) return "payment fields out of order";
        last = at;
        tags[at] = &f.value;
    }
    if (!tags[0] || tags[0]->size() != 1 || !PackedDigits(*tags[0], 0)) return "bad DF01";
    // The packed DF01 byte is read as two decimal digits: 0x08 gives 8 and 0x60 gives 60. Allowed
    // kinds are 1 to 6, 8, 60, 70 and 71.
    const int kind = ((*tags[0])[0] >> 4) * 10 + ((*tags[0])[0] & 0x0F);
    if ((kind < 1 || kind > 8 || kind == 7) && kind != 60 && kind != 70 && kind != 71) return "bad DF01";
    // Packed digits after one optional leading '!'; a lone '!' or a null pointer fails.
    const auto amount = [](const Bytes* v) { return v && PackedDigits(*v, !v->empty() && (*v)[0] == '!' ? 1 : 0); };
    // Only kinds 70 and 71 may leave out DF02. DF0C appears exactly for kind 8, DF03 exactly for
    // kinds 2 and 6, and DF04 only for kind 6. DF0B, when present, is 0 followed by a byte 1 to 7.
    if (kind != 70 && kind != 71 && !amount(tags[1])) return "bad DF02";
    if ((kind == 8) != (tags[2] != nullptr) || (tags[2] && !amount(tags[2]))) return "bad DF0C";
    if (tags[4] && (tags[4]->size() != 2 || (*tags[4])[0] != 0 || (*tags[4])[1] == 0 || (*tags[4])[1] > 7))
        return "bad DF0B";
    if ((kind == 2 || kind == 6) != (tags[6] != nullptr)) return "bad DF03";
    if (tags[7] && kind != 6) return "bad DF04";
    return "";
}

// XOR of frame[1] up to but not including end, leaving out the STX. Callers pass the index of the
// LRC byte, or the size before appending it, so every byte from 'U' through ETX is covered.
std::uint8_t Lrc(const Bytes& frame, std::size_t end) {
    std::uint8_t lrc = 0;
    for (std::size_t i = 1; i < end; ++i) lrc ^= frame[i];
    return lrc;
}

int HexDigit(char c, bool upperOnly) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (!upperOnly && c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Returns a non-blocking UDP socket bound to address and port, where port 0 lets the system
// choose. On failure, error is set and the descriptor returned is not valid.
UniqueFd UdpBound(std::uint32_t address, int port, std::string& error) {
    UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.Valid()) {
        error = std::string("socket: ") + std::strerror(errno);
        return fd;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(address);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::bind(fd.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        error = "bind " + std::to_string(port) + ": " + std::strerror(errno);
        return UniqueFd();
    }
    return fd;
}

// The result of sendto is not looked at, so a failed send leaves no trace.
void SendDatagram(int fd, std::uint32_t address, std::uint16_t port, const Bytes& bytes) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(address);
    a.sin_port = htons(port);
    ::sendto(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&a), sizeof a);
}

// Retries on EINTR and, on EAGAIN, waits up to one second for room. A poll timeout or any other
// error ends the write with the rest unsent.
void WriteAll(int fd, const Bytes& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, 1000) <= 0) return;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return;
        }
    }
}

}  // namespace

// Per-line framing state for TakeBytes: inFrame is set after an STX and lrcNext after the ETX, so
// the next byte is the LRC. partial holds the frame from its STX.
struct JunomatTerminalSimulator::Parser {
    bool inFrame = false;
    bool lrcNext = false;
    Bytes partial;
};

struct JunomatTerminalSimulator::Outgoing {
    Bytes frame;  // as built, before the faults of an attempt
    bool answer = false;
    // attempts counts writes of this frame; at kAttempts, a NAK or a missed deadline ends it with
    // EOT.
    int attempts = 0;
    JunomatLine line = JunomatLine::kPty;
    Clock::time_point deadline;
    bool waiting = false;  // written, waiting for ACK
    Clock::time_point notBefore;  // a late answer waits until then
};

// The queue, parsers, fault counts, holder and history are read and changed under m_mutex. report
// has its own mutex, so SetReport does not take m_mutex.
struct JunomatTerminalSimulator::Impl {
    std::uint32_t terminalId;
    Pty pty;
    bool hasPty = false;
    // discovery serves discovery and release datagrams, exchange carries frames with the holder,
    // and foreign sends copies from a second address under kForeignSender.
    UniqueFd discovery, exchange, foreign;
    std::uint32_t address = 0;
    int commPort = 0;
    bool hasUdp = false;
    UniqueFd wake;
    std::atomic<bool> stop{false};
    std::thread thread;

    std::map<JunomatLine, Parser> parsers;
    // Only the front entry is ever in flight.
    std::deque<Outgoing> out;
    // An ACK held back by kLateAck, paired with the time it becomes due.
    std::optional<std::pair<Clock::time_point, Bytes>> lateAck;
    // The line of the latest incoming bytes or latest Start call. Send, SendRaw and a late ACK go
    // out on it.
    JunomatLine lastLine = JunomatLine::kPty;
    Bytes lastSent;  // the frame sent last, as built
    std::chrono::milliseconds ackTimeout{2000};
    // Scripted answers per (application, operation); they take precedence over the built-in answer
    // to operation 99.
    std::map<std::pair<int, int>, std::vector<JunomatFrame>> answers;
    struct Armed {
        int count = 0;
        int argumentMs = 0;
    };
    // count is how many more times a fault fires; argumentMs is the delay used by kLateAck and
    // kLateAnswer.
    std::map<JunomatFault, Armed> faults;
    // The host that won discovery or was set by HoldFor. UDP frames go out only while it is set,
    // to holderPort.
    std::optional<std::uint32_t> holder;
    std::uint16_t holderPort = 0;
    std::uint64_t stray = 0;
    std::vector<JunomatUnit> all;  // for Count
    PrintLine report;
    std::mutex reportMutex;
};

JunomatTerminalSimulator::JunomatTerminalSimulator(std::uint32_t terminalId)
    : RecordedFrames(kHistory), m_impl(std::make_unique<Impl>()) {
    m_impl->terminalId = terminalId;
    // The eventfd lets Send and Stop interrupt the poll in Serve.
    m_impl->wake.Reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
}

JunomatTerminalSimulator::~JunomatTerminalSimulator() { Stop(); }

bool JunomatTerminalSimulator::StartPty(std::string& error) {
    auto pty = OpenPty(error);
    if (!pty) return false;
    // Non-blocking, so writes and reads on the master do not stall the Serve thread.
    fcntl(pty->master.Get(), F_SETFL, fcntl(pty->master.Get(), F_GETFL) | O_NONBLOCK);
    {
        std::lock_guard lock(m_mutex);
        m_impl->pty = std::move(*pty);
        m_impl->hasPty = true;
        m_impl->lastLine = JunomatLine::kPty;
    }
    // Both Start calls share one Serve thread, started by whichever comes first.
    if (!m_impl->thread.joinable()) m_impl->thread = std::thread([this] { Serve(); });
    return true;
}

bool JunomatTerminalSimulator::StartUdp(std::string& error, const std::string& address, int commPort,
                                        int broadcastPort) {
    in_addr a{};
    if (::inet_pton(AF_INET, address.c_str(), &a) != 1) {
        error = "not an IPv4 address: " + address;
        return false;
    }
    const std::uint32_t host = ntohl(a.s_addr);
    // All three sockets are bound before any state changes, so a failure leaves the simulator as
    // it was.
    UniqueFd discovery = UdpBound(host, broadcastPort, error);
    if (!discovery.Valid()) return false;
    UniqueFd exchange = UdpBound(host, commPort, error);
    if (!exchange.Valid()) return false;
    // Another address of the loopback network, for datagrams from a stranger.
    UniqueFd foreign = UdpBound(host ^ 0x40, 0, error);
    if (!foreign.Valid()) return false;
    {
        std::lock_guard lock(m_mutex);
        m_impl->discovery = std::move(discovery);
        m_impl->exchange = std::move(exchange);
        m_impl->foreign = std::move(foreign);
        m_impl->address = host;
        m_impl->commPort = commPort;
        m_impl->hasUdp = true;
        m_impl->lastLine = JunomatLine::kUdp;
    }
    if (!m_impl->thread.joinable()) m_impl->thread = std::thread([this] { Serve(); });
    return true;
}

void JunomatTerminalSimulator::Stop() {
    // stop is set before the wake write so Serve sees it as soon as poll returns. A second call is
    // harmless because the thread is joinable only once.
    m_impl->stop = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_impl->wake.Get(), &one, sizeof one);
    if (m_impl->thread.joinable()) m_impl->thread.join();
}

std::string JunomatTerminalSimulator::PtyPath() const {
    std::lock_guard lock(m_mutex);
    return m_impl->pty.path;
}

void JunomatTerminalSimulator::SetReport(PrintLine report) {
    std::lock_guard lock(m_impl->reportMutex);
    m_impl->report = std::move(report);
}

void JunomatTerminalSimulator::SetAckTimeout(std::chrono::milliseconds timeout) {
    std::lock_guard lock(m_mutex);
    m_impl->ackTimeout = timeout;
}

// The frame is built now, taking the build faults at queue time, and goes out on the last line
// used once it reaches the front.
void JunomatTerminalSimulator::Send(const JunomatFrame& frame) {
    {
        std::lock_guard lock(m_mutex);
        Outgoing o;
        o.frame = Build(frame);
        o.line = m_impl->lastLine;
        m_impl->out.push_back(std::move(o));
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_impl->wake.Get(), &one, sizeof one);
}

void JunomatTerminalSimulator::AnswerWith(int app, int op, const std::vector<JunomatFrame>& answers) {
    std::lock_guard lock(m_mutex);
    m_impl->answers[{app, op}] = answers;
}

void JunomatTerminalSimulator::SendRaw(const Bytes& bytes) {
    std::lock_guard lock(m_mutex);
    // Written at once, outside the queue, with no wait for an ACK.
    WriteOut(m_impl->lastLine, bytes, false, false);
    JunomatUnit unit;
    unit.fromHost = false;
    unit.line = m_impl->lastLine;
    unit.raw = bytes;
    unit.note = "raw bytes";
    Record(std::move(unit));
}

void JunomatTerminalSimulator::SetFault(JunomatFault fault, int count, int argumentMs) {
    std::lock_guard lock(m_mutex);
    // Replaces any earlier arming of the same fault.
    m_impl->faults[fault] = Impl::Armed{count, argumentMs};
}

void JunomatTerminalSimulator::ClearFaults() {
    std::lock_guard lock(m_mutex);
    m_impl->faults.clear();
}

void JunomatTerminalSimulator::HoldFor(std::optional<std::uint32_t> host) {
    std::lock_guard lock(m_mutex);
    // holderPort keeps the value from the last discovery.
    m_impl->holder = host;
}

std::optional<std::uint32_t> JunomatTerminalSimulator::Holder() const {
    std::lock_guard lock(m_mutex);
    return m_impl->holder;
}

std::uint64_t JunomatTerminalSimulator::StrayBytes() const {
    std::lock_guard lock(m_mutex);
    return m_impl->stray;
}

std::size_t JunomatTerminalSimulator::Count(JunomatUnitKind kind, bool fromHost) const {
    std::lock_guard lock(m_mutex);
    return static_cast<std::size_t>(std::count_if(m_impl->all.begin(), m_impl->all.end(), [&](const JunomatUnit& u) {
        return u.kind == kind && u.fromHost == fromHost;
    }));
}

bool JunomatTerminalSimulator::WaitFor(JunomatUnitKind kind, bool fromHost, std::size_t count,
                                       std::chrono::milliseconds guard) const {
    std::unique_lock lock(m_mutex);
    // Re-counts the history on each wake of m_recorded; returns false when guard runs out first.
    return m_recorded.wait_for(lock, guard, [&] {
        return static_cast<std::size_t>(std::count_if(m_impl->all.begin(), m_impl->all.end(), [&](const JunomatUnit& u) {
                   return u.kind == kind && u.fromHost == fromHost;
               })) >= count;
    });
}

bool JunomatTerminalSimulator::WaitSent(std::chrono::milliseconds guard) const {
    std::unique_lock lock(m_mutex);
    // True once each queued frame was acknowledged or ended with EOT. Serve notifies whenever it
    // finds the queue empty.
    return m_recorded.wait_for(lock, guard, [&] { return m_impl->out.empty(); });
}

// Uses up one firing of an armed fault; callers hold m_mutex.
bool JunomatTerminalSimulator::TakeFault(JunomatFault fault) {
    const auto it = m_impl->faults.find(fault);
    if (it == m_impl->faults.end() || it->second.count <= 0) return false;
    --it->second.count;
    return true;
}

void JunomatTerminalSimulator::Record(JunomatUnit unit) {
    unit.time = Clock::now();
    // The callback is copied under its own mutex and called without it, so a callback may call
    // SetReport. The unit then goes to all, which Count and WaitFor read, and to m_frames.
    PrintLine report;
    {
        std::lock_guard lock(m_impl->reportMutex);
        report = m_impl->report;
    }
    if (report) report(DescribeUnit(unit));
    m_impl->all.push_back(unit);
    m_frames.Add(std::move(unit));
    m_recorded.notify_all();
}

Bytes JunomatTerminalSimulator::Build(const JunomatFrame& frame) {
    JunomatFrame f = frame;
    // Faults apply in order: application 3, then lower-case hex, then space padding. The padding
    // grows the text until the frame is kLongDatagramSize bytes, one byte per space. Last, '1'
    // replaces the protocol digit at index 3, with the LRC recomputed so only the header is wrong.
    if (TakeFault(JunomatFault::kApp03)) f.app = 3;
    const bool lower = TakeFault(JunomatFault::kLowerCaseHex);
    Bytes built = JunomatFramed(f, lower);
    if (TakeFault(JunomatFault::kLongDatagram) && built.size() < kLongDatagramSize) {
        f.text.append(kLongDatagramSize - built.size(), ' ');
        built = JunomatFramed(f, lower);
    }
    if (TakeFault(JunomatFault::kProtocolOne)) {
        built[3] = '1';
        built.back() = Lrc(built, built.size() - 1);
    }
    return built;
}

void JunomatTerminalSimulator::WriteOut(JunomatLine line, const Bytes& bytes, bool byteWrites, bool foreign) {
    const auto put = [&](const Bytes& piece) {
        if (line == JunomatLine::kPty) {
            if (m_impl->hasPty) WriteAll(m_impl->pty.master.Get(), piece);
        } else if (m_impl->hasUdp && m_impl->holder) {
            SendDatagram(foreign ? m_impl->foreign.Get() : m_impl->exchange.Get(), *m_impl->holder,
                         m_impl->holderPort, piece);
        }
    };
    if (byteWrites) {
        for (const std::uint8_t b : bytes) put(Bytes{b});
    } else {
        put(bytes);
    }
}

void JunomatTerminalSimulator::SendNext() {
    if (m_impl->out.empty()) return;
    Outgoing& o = m_impl->out.front();
    // Only the front frame is sent, and only when it is not waiting for an ACK and its notBefore
    // has passed.
    if (o.waiting || Clock::now() < o.notBefore) return;
    Bytes bytes = o.frame;
    // Send faults change this copy only; lastSent and any resend start from the frame as built, so
    // each attempt takes its own faults.
    if (TakeFault(JunomatFault::kWrongLrc)) bytes.back() ^= 0x01;
    if (TakeFault(JunomatFault::kNoiseBeforeStx)) bytes.insert(bytes.begin(), kNoise.begin(), kNoise.end());
    const bool byteWrites = TakeFault(JunomatFault::kByteWrites);
    // On UDP, the foreign copy goes first from the other socket and is recorded, then the real
    // frame follows.
    if (o.line == JunomatLine::kUdp && TakeFault(JunomatFault::kForeignSender)) {
        WriteOut(o.line, bytes, false, true);
        JunomatUnit foreign;
        foreign.fromHost = false;
        foreign.kind = JunomatUnitKind::kFrame;
        foreign.line = o.line;
        foreign.raw = bytes;
        foreign.note = "from another address";
        Record(std::move(foreign));
    }
    WriteOut(o.line, bytes, byteWrites, false);
    // lastSent is what kAgainBeforeAck resends.
    m_impl->lastSent = o.frame;
    ++o.attempts;
    o.waiting = true;
    o.deadline = Clock::now() + m_impl->ackTimeout;
    JunomatUnit unit;
    unit.fromHost = false;
    unit.kind = JunomatUnitKind::kFrame;
    unit.line = o.line;
    unit.raw = std::move(bytes);
    unit.note = "attempt " + std::to_string(o.attempts);
    Record(std::move(unit));
}

void JunomatTerminalSimulator::SendOutOfTurn(JunomatLine line, const Bytes& before, const Bytes& frame,
                                             const char* note) {
    // Writes before and frame in one piece, then queues the frame as sent once and waiting for its
    // ACK. Both callers check that the queue is empty, so the frame becomes the front and Serve's
    // deadline and resend logic apply to it.
    Bytes bytes = before;
    bytes.insert(bytes.end(), frame.begin(), frame.end());
    WriteOut(line, bytes, false, false);
    m_impl->lastSent = frame;
    Outgoing o;
    o.frame = frame;
    o.line = line;
    o.attempts = 1;
    o.waiting = true;
    o.deadline = Clock::now() + m_impl->ackTimeout;
    m_impl->out.push_back(std::move(o));
    JunomatUnit sent;
    sent.fromHost = false;
    sent.kind = JunomatUnitKind::kFrame;
    sent.line = line;
    sent.raw = frame;
    sent.note = note;
    Record(std::move(sent));
}

void JunomatTerminalSimulator::TakeControl(JunomatLine line, std::uint8_t byte) {
    JunomatUnit unit;
    unit.line = line;
    unit.raw = {byte};
    unit.kind = byte == kAck ? JunomatUnitKind::kAck : byte == kNak ? JunomatUnitKind::kNak : JunomatUnitKind::kEot;
    // An ACK ends the front frame. A NAK makes SendNext write it again, up to kAttempts writes,
    // after which EOT is sent and the frame dropped. EOT from the host, or any control byte while
    // nothing waits, is only recorded.
    if (!m_impl->out.empty() && m_impl->out.front().waiting) {
        Outgoing& o = m_impl->out.front();
        if (byte == kAck) {
            m_impl->out.pop_front();
        } else if (byte == kNak) {
            o.waiting = false;
            if (o.attempts >= kAttempts) {
                WriteOut(o.line, {kEot}, false, false);
                m_impl->out.pop_front();
                JunomatUnit eot;
                eot.fromHost = false;
                eot.kind = JunomatUnitKind::kEot;
                eot.line = line;
                eot.raw = {kEot};
                Record(std::move(unit));
                Record(std::move(eot));
                return;
            }
        }
    } else {
        unit.note = "nothing was waiting for it";
    }
    Record(std::move(unit));
}

void JunomatTerminalSimulator::TakeFrame(JunomatLine line, Bytes frame, const std::string& broken) {
    JunomatUnit unit;
    unit.line = line;
    unit.kind = JunomatUnitKind::kFrame;
    unit.raw = frame;
    std::string why = broken;
    const std::size_t size = frame.size();
    // Eleven bytes is the least the index checks can read: STX, 'UP0', two application digits, two
    // operation digits, FS, ETX and LRC. A frame that lacks a second FS is caught below.
    if (why.empty() && (size < 11 || frame[8] != kFs || frame[size - 2] != kEtx)) why = "broken structure";
    if (why.empty() && Lrc(frame, size - 1) != frame[size - 1]) why = "wrong LRC";
    if (why.empty() && (frame[1] != 'U' || frame[2] != 'P' || frame[3] != '0')) why = "wrong header";
    const auto digit = [](std::uint8_t c) { return c >= '0' && c <= '9'; };
    if (why.empty()) {
        if (!digit(frame[4]) || !digit(frame[5]) || !KnownApp((frame[4] - '0') * 10 + (frame[5] - '0')))
            why = "unknown application";
        else if (!digit(frame[6]) || !digit(frame[7]))
            why = "operation not two digits";
    }
    if (why.empty()) {
        unit.app = (frame[4] - '0') * 10 + (frame[5] - '0');
        unit.op = (frame[6] - '0') * 10 + (frame[7] - '0');
        // The text runs from index 9 to the second FS and may hold no control byte. The hex field
        // data runs from after that FS to the ETX.
        std::size_t fs = 9;
        while (fs < size - 2 && frame[fs] != kFs) ++fs;
        if (fs == size - 2) why = "no second FS";
        for (std::size_t i = 9; why.empty() && i < fs; ++i)
            if (frame[i] < 0x20) why = "control byte in the text";
        if (why.empty()) {
            unit.text.assign(frame.begin() + 9, frame.begin() + static_cast<std::ptrdiff_t>(fs));
            const std::string hex(frame.begin() + static_cast<std::ptrdiff_t>(fs) + 1, frame.end() - 2);
            JunomatParseFields(hex, unit.fields, why);
        }
    }
    // The payment application's requests are read as strictly as their frames.
    if (why.empty()) why = PaymentRequestFault(unit.app, unit.op, unit.text, unit.fields);
    // Each rule set passes requests it does not cover, so a frame must satisfy all three; the
    // first reason found is kept.
    if (why.empty()) why = DeviceVoucherRequestFault(unit.app, unit.op, unit.text, unit.fields);
    if (why.empty()) why = AppRequestFault(unit.app, unit.op, unit.text, unit.fields);
    // A frame with a reason is recorded and answered with NAK, and no answer is queued.
    if (!why.empty()) {
        unit.note = why;
        Record(std::move(unit));
        WriteOut(line, {kNak}, false, false);
        return;
    }
    // Faults on a good frame: NAK it anyway, or record it and answer nothing.
    if (TakeFault(JunomatFault::kNakNext)) {
        unit.note = "refused (fault)";
        Record(std::move(unit));
        WriteOut(line, {kNak}, false, false);
        return;
    }
    if (TakeFault(JunomatFault::kNoAck)) {
        unit.note = "not acknowledged (fault)";
        Record(std::move(unit));
        return;
    }
    unit.accepted = true;
    const int app = unit.app, op = unit.op;
    Record(std::move(unit));
    // Written before the ACK below, on the same line: the host reads it first. It waits for its own
    // ACK before the answers go.
    if (!m_impl->lastSent.empty() && m_impl->out.empty() && TakeFault(JunomatFault::kAgainBeforeAck))
        SendOutOfTurn(line, {}, m_impl->lastSent, "again, before the ACK");

    // What the request is answered with.
    std::vector<JunomatFrame> answers;
    if (const auto it = m_impl->answers.find({app, op}); it != m_impl->answers.end()) {
        answers = it->second;
    } else if (op == 99) {
        JunomatFrame answer{app, 99, "00", {}};
        if (app != 2 && app != 6) {
            Bytes id(4);
            std::uint32_t value = m_impl->terminalId;
            for (int i = 3; i >= 0; --i) {
                id[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>((value % 100 / 10) << 4 | value % 10);
                value /= 100;
            }
            answer.fields.push_back({0xDF08, id});
        }
        answers.push_back(answer);
    }
    Bytes ack{kAck};
    // kLateAck holds the ACK back for argumentMs; Serve writes it when due, on lastLine.
    if (const auto it = m_impl->faults.find(JunomatFault::kLateAck); it != m_impl->faults.end() && it->second.count > 0) {
        --it->second.count;
        m_impl->lateAck = {Clock::now() + std::chrono::milliseconds(it->second.argumentMs), ack};
        ack.clear();
    }
    // Drops the answers and puts EOT after the ACK in the same write, or writes EOT alone when the
    // ACK is late.
    if (!answers.empty() && TakeFault(JunomatFault::kEotInsteadOfAnswer)) {
        answers.clear();
        ack.push_back(kEot);
    }
    // Writes the ACK and first answer in one piece. It needs an empty queue so that answer becomes
    // the waiting front frame.
    if (!answers.empty() && !ack.empty() && m_impl->out.empty() && TakeFault(JunomatFault::kFrameAfterAck)) {
        SendOutOfTurn(line, ack, Build(answers.front()), "right after the ACK");
        answers.erase(answers.begin());
        ack.clear();
    }
    if (!ack.empty()) {
        WriteOut(line, ack, false, false);
        if (ack.back() == kEot) {
            JunomatUnit eot;
            eot.fromHost = false;
            eot.kind = JunomatUnitKind::kEot;
            eot.line = line;
            eot.raw = {kEot};
            eot.note = "instead of the answer";
            Record(std::move(eot));
        }
    }
    Clock::time_point notBefore{};
    // Every answer to this request gets the same notBefore; the first is delayed and the rest
    // queue behind it.
    if (const auto it = m_impl->faults.find(JunomatFault::kLateAnswer);
        !answers.empty() && it != m_impl->faults.end() && it->second.count > 0) {
        --it->second.count;
        notBefore = Clock::now() + std::chrono::milliseconds(it->second.argumentMs);
    }
    // Each answer is built here, so build faults are taken per answer at queue time.
    for (const JunomatFrame& a : answers) {
        Outgoing o;
        o.frame = Build(a);
        o.answer = true;
        o.line = line;
        o.notBefore = notBefore;
        m_impl->out.push_back(std::move(o));
    }
}

void JunomatTerminalSimulator::TakeBytes(JunomatLine line, const Bytes& bytes) {
    // Each line keeps its own parser, so a frame split over several reads or datagrams is put back
    // together.
    Parser& p = m_impl->parsers[line];
    m_impl->lastLine = line;
    for (const std::uint8_t b : bytes) {
        // The byte after ETX is taken as the LRC whatever its value, even a control byte.
        if (p.inFrame && p.lrcNext) {
            p.partial.push_back(b);
            p.inFrame = p.lrcNext = false;
            TakeFrame(line, std::move(p.partial), {});
            p.partial.clear();
            continue;
        }
        // A control byte ends any frame in progress as broken, which draws a NAK, and is then
        // handled on its own.
        if (b == kAck || b == kNak || b == kEot) {
            if (p.inFrame) {
                TakeFrame(line, std::move(p.partial), "control byte inside the frame");
                p.partial.clear();
                p.inFrame = false;
            }
            TakeControl(line, b);
            continue;
        }
        if (b == kStx) {
            // A second STX reports the partial frame as broken and starts over from this STX.
            if (p.inFrame) TakeFrame(line, std::move(p.partial), "STX inside the frame");
            p.partial.assign(1, b);
            p.inFrame = true;
            p.lrcNext = false;
            continue;
        }
        if (!p.inFrame) {
            ++m_impl->stray;
            continue;
        }
        p.partial.push_back(b);
        if (b == kEtx) p.lrcNext = true;
    }
}

// A request grants the terminal to the host it names unless another host holds it. A release frees
// it only when it comes from the holder's own address. Answers are 16 bytes, sent from the
// discovery socket to the sender's address and port.
void JunomatTerminalSimulator::TakeDiscovery(const Bytes& d, std::uint32_t from, std::uint16_t port) {
    JunomatUnit unit;
    unit.line = JunomatLine::kUdp;
    unit.raw = d;
    unit.kind = !d.empty() && d[0] == '.' ? JunomatUnitKind::kRelease : JunomatUnitKind::kDiscovery;
    Bytes answer;
    if (d.size() != 16) {
        unit.note = "not 16 bytes";
    } else if (d[0] == '?') {
        // Bytes 1 to 4 are the host address and bytes 5 and 6 its port, both big-endian. Byte 7
        // must be 0x80 and bytes 8 to 15 ASCII digits.
        const std::uint32_t host = std::uint32_t{d[1]} << 24 | std::uint32_t{d[2]} << 16 | std::uint32_t{d[3]} << 8 | d[4];
        const std::uint16_t hostPort = static_cast<std::uint16_t>(d[5] << 8 | d[6]);
        const bool digits = std::all_of(d.begin() + 8, d.end(), [](std::uint8_t c) { return c >= '0' && c <= '9'; });
        if (d[7] != 0x80 || !digits || hostPort == 0) {
            unit.note = "malformed discovery request";
        } else if (TakeFault(JunomatFault::kSilentDiscovery)) {
            unit.note = "not answered (fault)";
        } else {
            // Bytes 8 to 15 carry the terminal id as eight decimal digits, modulo 100000000:
            // terminalId 1234 gives "00001234". Byte 0 is 'x' when another host holds the terminal
            // and ':' when the grant succeeds.
            answer.assign(16, 0);
            char id[16];
            std::snprintf(id, sizeof id, "%08u", static_cast<unsigned>(m_impl->terminalId % 100000000));
            std::memcpy(answer.data() + 8, id, 8);
            if (m_impl->holder && *m_impl->holder != host) {
                answer[0] = 'x';
                unit.note = "held by another host";
            } else {
                answer[0] = ':';
                answer[7] = TakeFault(JunomatFault::kDiscoveryByte7) ? 0x00 : 0x01;
                // The holder is the address named in the request, not the datagram's source; its
                // port is where frames go.
                m_impl->holder = host;
                m_impl->holderPort = hostPort;
                unit.accepted = true;
            }
        }
    } else if (d[0] == '.') {
        // A release is matched by source address only, not by port.
        if (m_impl->holder && *m_impl->holder == from) {
            m_impl->holder.reset();
            answer.assign(16, 0);
            answer[0] = '.';
            unit.accepted = true;
        } else {
            unit.note = "release from a host that does not hold the terminal";
        }
    } else {
        unit.note = "unknown datagram";
    }
    Record(std::move(unit));
    if (!answer.empty()) SendDatagram(m_impl->discovery.Get(), from, port, answer);
}

void JunomatTerminalSimulator::Serve() {
    std::vector<std::uint8_t> buffer(65536);
    while (!m_impl->stop.load()) {
        // Slot 0 is the wake eventfd; slots left at -1 are skipped by poll until their line is
        // started.
        pollfd fds[4] = {{m_impl->wake.Get(), POLLIN, 0}, {-1, POLLIN, 0}, {-1, POLLIN, 0}, {-1, POLLIN, 0}};
        int timeout = -1;
        {
            std::lock_guard lock(m_mutex);
            if (m_impl->hasPty) fds[1].fd = m_impl->pty.master.Get();
            if (m_impl->hasUdp) {
                fds[2].fd = m_impl->discovery.Get();
                fds[3].fd = m_impl->exchange.Get();
            }
            const auto now = Clock::now();
            const auto until = [&](Clock::time_point t) {
                // Milliseconds to a deadline, plus one so truncation does not wake poll just
                // before it, floored at zero. timeout keeps the smallest, or -1 when nothing is
                // pending, and a front frame ready to send sets it to 0.
                const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t - now).count() + 1;
                const int left = static_cast<int>(std::max<long long>(ms, 0));
                timeout = timeout < 0 ? left : std::min(timeout, left);
            };
            if (!m_impl->out.empty() && m_impl->out.front().waiting) until(m_impl->out.front().deadline);
            if (m_impl->lateAck) until(m_impl->lateAck->first);
            if (!m_impl->out.empty() && !m_impl->out.front().waiting) {
                if (m_impl->out.front().notBefore > now) until(m_impl->out.front().notBefore);
                else timeout = 0;
            }
        }
        ::poll(fds, 4, timeout);
        // poll runs without m_mutex so public calls can proceed; everything after this is done
        // under the lock.
        if (m_impl->stop.load()) break;
        std::lock_guard lock(m_mutex);
        // Reading the eventfd resets it so the next poll can block again.
        if (fds[0].revents & POLLIN) {
            std::uint64_t v = 0;
            [[maybe_unused]] const ssize_t n = ::read(m_impl->wake.Get(), &v, sizeof v);
        }
        if (fds[1].revents & POLLIN) {
            const ssize_t n = ::read(fds[1].fd, buffer.data(), buffer.size());
            if (n > 0) TakeBytes(JunomatLine::kPty, Bytes(buffer.begin(), buffer.begin() + n));
        }
        if (fds[2].revents & POLLIN) {
            sockaddr_in from{};
            socklen_t length = sizeof from;
            const ssize_t n = ::recvfrom(fds[2].fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
            if (n >= 0)
                TakeDiscovery(Bytes(buffer.begin(), buffer.begin() + n), ntohl(from.sin_addr.s_addr), ntohs(from.sin_port));
        }
        if (fds[3].revents & POLLIN) {
            sockaddr_in from{};
            socklen_t length = sizeof from;
            const ssize_t n = ::recvfrom(fds[3].fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
            if (n >= 0) {
                const Bytes datagram(buffer.begin(), buffer.begin() + n);
                // Exchange datagrams count only from the holder's address and port; others are
                // recorded and never reach the parser.
                if (!m_impl->holder || ntohl(from.sin_addr.s_addr) != *m_impl->holder ||
                    ntohs(from.sin_port) != m_impl->holderPort) {
                    JunomatUnit unit;
                    unit.line = JunomatLine::kUdp;
                    unit.raw = datagram;
                    unit.note = "from a host that does not hold the terminal";
                    Record(std::move(unit));
                } else {
                    TakeBytes(JunomatLine::kUdp, datagram);
                }
            }
        }
        const auto now = Clock::now();
        // A held-back ACK goes out once it is due.
        if (m_impl->lateAck && m_impl->lateAck->first <= now) {
            WriteOut(m_impl->lastLine, m_impl->lateAck->second, false, false);
            m_impl->lateAck.reset();
        }
        // A missed ACK deadline works like a NAK: SendNext below resends the frame, or it ends
        // with EOT after kAttempts writes.
        if (!m_impl->out.empty() && m_impl->out.front().waiting && m_impl->out.front().deadline <= now) {
            Outgoing& o = m_impl->out.front();
            o.waiting = false;
            if (o.attempts >= kAttempts) {
                WriteOut(o.line, {kEot}, false, false);
                JunomatUnit eot;
                eot.fromHost = false;
                eot.kind = JunomatUnitKind::kEot;
                eot.line = o.line;
                eot.raw = {kEot};
                eot.note = "no acknowledgement";
                m_impl->out.pop_front();
                Record(std::move(eot));
            }
        }
        SendNext();
        if (m_impl->out.empty()) m_recorded.notify_all();
    }
}

// Layout: STX, 'UP0', application and operation as two digits each (modulo 100), FS, the raw text,
// FS, the fields in hex, ETX and LRC.
Bytes JunomatFramed(const JunomatFrame& frame, bool lowerHex) {
    const char* digits = lowerHex ? "0123456789abcdef" : "0123456789ABCDEF";
    Bytes f{kStx, 'U', 'P', '0'};
    f.push_back(static_cast<std::uint8_t>('0' + frame.app / 10 % 10));
    f.push_back(static_cast<std::uint8_t>('0' + frame.app % 10));
    f.push_back(static_cast<std::uint8_t>('0' + frame.op / 10 % 10));
    f.push_back(static_cast<std::uint8_t>('0' + frame.op % 10));
    f.push_back(kFs);
    f.insert(f.end(), frame.text.begin(), frame.text.end());
    f.push_back(kFs);
    const auto hex = [&](std::uint8_t b) {
        f.push_back(static_cast<std::uint8_t>(digits[b >> 4]));
        f.push_back(static_cast<std::uint8_t>(digits[b & 15]));
    };
    for (const JunomatField& field : frame.fields) {
        // Tags above 0xFF take two bytes. The length is one byte up to 127, 0x81 plus one byte up
        // to 255, and 0x82 plus two bytes beyond that. Example: tag 0xDF08 with a 4-byte value
        // gives "DF0804" and eight hex digits.
        if (field.tag > 0xFF) hex(static_cast<std::uint8_t>(field.tag >> 8));
        hex(static_cast<std::uint8_t>(field.tag));
        const std::size_t n = field.value.size();
        if (n > 255) {
            hex(0x82);
            hex(static_cast<std::uint8_t>(n >> 8));
        } else if (n > 127) {
            hex(0x81);
        }
        hex(static_cast<std::uint8_t>(n));
        for (const std::uint8_t b : field.value) hex(b);
    }
    f.push_back(kEtx);
    f.push_back(Lrc(f, f.size()));
    return f;
}

// On failure, why says what is wrong and fields keeps the items read so far; why is written only
// on failure.
bool JunomatParseFields(const std::string& hex, std::vector<JunomatField>& fields, std::string& why, bool upperOnly) {
    fields.clear();
    if (hex.size() % 2) {
        why = "odd hexadecimal length";
        return false;
    }
    Bytes b(hex.size() / 2);
    for (std::size_t i = 0; i < b.size(); ++i) {
        const int h = HexDigit(hex[2 * i], upperOnly), l = HexDigit(hex[2 * i + 1], upperOnly);
        if (h < 0 || l < 0) {
            why = upperOnly ? "not upper-case hexadecimal" : "not hexadecimal";
            return false;
        }
        b[i] = static_cast<std::uint8_t>(h * 16 + l);
    }
    std::size_t at = 0;
    while (at < b.size()) {
        unsigned tag = b[at++];
        // A first tag byte with its low five bits all set takes a second byte, so 0xDF 0x02 reads
        // as tag 0xDF02.
        if ((tag & 0x1F) == 0x1F) {
            if (at >= b.size()) break;
            tag = tag << 8 | b[at++];
        }
        if (at >= b.size()) {
            why = "item header cut short";
            return false;
        }
        std::size_t n = b[at++];
        // 0x81 and 0x82 name one or two length bytes (n & 3), and other lengths with the high bit
        // set are refused. Example: 81 C8 reads as length 200.
        if (n == 0x81 || n == 0x82) {
            const std::size_t count = n & 3;
            if (b.size() - at < count) {
                why = "item length cut short";
                return false;
            }
            n = 0;
            for (std::size_t i = 0; i < count; ++i) n = n << 8 | b[at++];
        } else if (n & 0x80) {
            why = "length form never written";
            return false;
        }
        if (b.size() - at < n) {
            why = "item value cut short";
            return false;
        }
        fields.push_back({tag, Bytes(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + n))});
        at += n;
    }
    if (at > b.size()) {
        why = "item header cut short";
        return false;
    }
    return true;
}

std::string DescribeUnit(const JunomatUnit& unit) {
    static const char* const kKinds[] = {"frame", "ACK", "NAK", "EOT", "discovery", "release", "datagram"};
    // '<- ' marks what the host sent and '-> ' what the terminal sent. Fields follow as hex tag,
    // ':' and hex value, and the note goes in brackets.
    std::string line = unit.fromHost ? "<- " : "-> ";
    // kKinds is indexed by the numeric value of the unit's kind.
    line += kKinds[static_cast<int>(unit.kind)];
    if (unit.line == JunomatLine::kUdp) line += " (udp)";
    if (unit.app >= 0) line += " app " + std::to_string(unit.app) + " op " + std::to_string(unit.op);
    if (!unit.text.empty()) line += " \"" + unit.text + "\"";
    for (const JunomatField& f : unit.fields) {
        char tag[16];
        std::snprintf(tag, sizeof tag, " %X:", f.tag);
        line += tag;
        for (const std::uint8_t b : f.value) {
            char h[4];
            std::snprintf(h, sizeof h, "%02X", b);
            line += h;
        }
    }
    if (!unit.note.empty()) line += " [" + unit.note + "]";
    return line;
}

}  // namespace sim
