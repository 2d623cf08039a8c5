#include "standin/poscombo/combo_device.h"

#include <poll.h>

#include <cerrno>
#include <chrono>

#include "standin/poscombo/combo_codes.h"

namespace combo {

namespace {

std::uint64_t NowMs() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

}  // namespace

void Request::Finish(Phase to, int code) {
    if (phase != Phase::Posted) return;
    phase = to;
    failure = code;
    done.Signal();
}

Device::Device(std::unique_ptr<Link> link) : m_link(std::move(link)) {}

Device::~Device() { Close(); }

std::unique_ptr<Device> Device::Open(int kind, const std::map<unsigned, std::string>& params, int& error) {
    std::unique_ptr<Link> link = OpenLink(kind, params, error);
    if (!link) return nullptr;
    std::unique_ptr<Device> device(new Device(std::move(link)));
    if (device->m_wake.Fd() < 0) {
        error = kCannotOpen;
        return nullptr;
    }
    error = device->OpeningExchange();
    if (error != kDone) return nullptr;
    device->m_thread = std::thread(&Device::Run, device.get());
    return device;
}

// Sends the opening frame and waits for its answer on the caller's thread, before the device's
// thread exists: a printer that does not answer gives no device.
int Device::OpeningExchange() {
    Frame opening;
    opening.kind = Kind::Opening;
    opening.number = m_nextNumber++;
    m_outbox = Encode(opening);
    const std::uint64_t deadline = NowMs() + kOpeningAnswerMs;
    for (;;) {
        const std::uint64_t now = NowMs();
        if (now >= deadline) return kCommError;
        pollfd p{m_link->Fd(), static_cast<short>(POLLIN | (m_outbox.empty() ? 0 : POLLOUT)), 0};
        const int n = poll(&p, 1, static_cast<int>(deadline - now));
        if (n < 0 && errno != EINTR) return kCommError;
        if (n <= 0) continue;
        if ((p.revents & POLLOUT) && !WriteSome()) return kCommError;
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
            const long got = ReadSome();
            if (got < 0 || (got == 0 && (p.revents & (POLLHUP | POLLERR)))) return kCommError;
            while (auto result = m_reader.Next()) {
                if (result->type == FrameReader::Result::Type::Frame && result->frame.kind == Kind::Answer &&
                    result->frame.number == opening.number)
                    return static_cast<int>(result->frame.status);
                // Anything else (an answer left over from an earlier session) is dropped.
            }
        }
    }
}

int Device::Post(const std::shared_ptr<Request>& request) {
    std::lock_guard lock(m_mutex);
    if (m_lost || m_stop) return kCommError;
    // The request is read and marked under the device's lock, so that two threads posting it (or
    // one pushing to it meanwhile) cannot send it twice or change it while it is encoded.
    std::lock_guard requestLock(request->mutex);
    if (request->phase != Request::Phase::Created) return kAlreadyDone;
    Frame frame;
    frame.kind = Kind::Request;
    frame.number = m_nextNumber;
    frame.name = request->name;
    frame.params = request->params;
    frame.pushed = request->pushed;
    const Bytes bytes = Encode(frame);
    if (bytes.empty()) return kBadValue;
    ++m_nextNumber;
    request->number = frame.number;
    request->phase = Request::Phase::Posted;
    m_awaited[frame.number] = request;
    if (m_outbox.empty()) m_outboxSince = NowMs();
    m_outbox.insert(m_outbox.end(), bytes.begin(), bytes.end());
    m_wake.Signal();
    return kDone;
}

void Device::Forget(std::uint32_t number) {
    std::lock_guard lock(m_mutex);
    m_awaited.erase(number);
}

void Device::Close() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.Signal();
    if (m_thread.joinable()) m_thread.join();
    std::lock_guard lock(m_mutex);
    for (auto& [number, weak] : m_awaited)
        if (const auto request = weak.lock()) {
            std::lock_guard requestLock(request->mutex);
            request->Finish(Request::Phase::Failed, kCancelled);
        }
    m_awaited.clear();
    m_link.reset();
}

long Device::ReadSome() {
    std::uint8_t buffer[4096];
    long total = 0;
    for (;;) {
        const long n = m_link->Read(buffer, sizeof buffer);
        if (n < 0) return -1;
        if (n == 0) return total;
        total += n;
        m_reader.Add(buffer, static_cast<std::size_t>(n));
    }
}

// Called with m_mutex held (or before the thread exists).
bool Device::WriteSome() {
    while (!m_outbox.empty()) {
        const long n = m_link->Write(m_outbox.data(), m_outbox.size());
        if (n < 0) return false;
        if (n == 0) break;
        m_outbox.erase(m_outbox.begin(), m_outbox.begin() + n);
        m_outboxSince = NowMs();
    }
    return true;
}

void Device::Deliver(const FrameReader::Result& result) {
    const bool answer = result.type == FrameReader::Result::Type::Frame && result.frame.kind == Kind::Answer;
    const bool brokenAnswer =
        result.type == FrameReader::Result::Type::Broken && result.number && result.kind == Kind::Answer;
    std::lock_guard lock(m_mutex);
    if (!answer && !brokenAnswer) return;  // noise, or a frame a printer does not send
    const std::uint32_t number = answer ? result.frame.number : *result.number;
    const auto it = m_awaited.find(number);
    const auto request = it == m_awaited.end() ? nullptr : it->second.lock();
    if (it != m_awaited.end()) m_awaited.erase(it);
    if (!request) return;  // late (given up, destroyed) or for no request: dropped by its number
    std::lock_guard requestLock(request->mutex);
    if (request->phase != Request::Phase::Posted) return;
    if (brokenAnswer) {
        // The printer answered this request, but its answer cannot be read.
        request->Finish(Request::Phase::Failed, 3);
        return;
    }
    request->status = result.frame.status;
    request->values = result.frame.values;
    request->Finish(Request::Phase::Done, 0);
}

void Device::Lose() {
    std::lock_guard lock(m_mutex);
    m_lost = true;
    m_outbox.clear();
    for (auto& [number, weak] : m_awaited)
        if (const auto request = weak.lock()) {
            std::lock_guard requestLock(request->mutex);
            request->Finish(Request::Phase::Failed, kCommError);
        }
    m_awaited.clear();
}

void Device::Run() {
    for (;;) {
        short events = POLLIN;
        int timeout = -1;
        {
            std::lock_guard lock(m_mutex);
            if (m_stop) return;
            m_wake.Clear();
            if (!m_outbox.empty()) {
                if (!WriteSome()) {
                    m_lost = true;
                } else if (!m_outbox.empty()) {
                    // A line that takes nothing for kSendMs is as good as gone.
                    const std::uint64_t waited = NowMs() - m_outboxSince;
                    if (waited >= static_cast<std::uint64_t>(kSendMs)) m_lost = true;
                    events |= POLLOUT;
                    timeout = static_cast<int>(kSendMs - waited);
                }
            }
        }
        if (m_lost) break;
        pollfd p[2] = {{m_wake.Fd(), POLLIN, 0}, {m_link->Fd(), events, 0}};
        const int n = poll(p, 2, timeout);
        if (n < 0 && errno != EINTR) break;
        if (n <= 0) continue;
        if (p[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            const long got = ReadSome();
            while (auto result = m_reader.Next()) Deliver(*result);
            // A hang-up with nothing left to read is the line gone.
            if (got < 0 || (got == 0 && (p[1].revents & (POLLHUP | POLLERR)))) break;
        }
    }
    Lose();
}

}  // namespace combo
