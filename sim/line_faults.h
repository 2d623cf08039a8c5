// Faults of the line between a simulated device and the host, whatever the device: a device keeps one
// LineFaults and passes every answer through it before the answer leaves Feed; the line server (pty or
// TCP) asks it how long to wait before sending and whether to hang up. What a device's protocol means
// by a broken reply (a wrong frame start, a forced status byte) stays with the device; this knows only
// bytes.
//
// - Silence: answers are swallowed (the device still carries out what it receives), as with a broken
//   return line.
// - Garbage: bytes injected once in front of the next answer, or the next answer replaced by other
//   bytes. Both wait for an answer: a host message that gets none leaves them queued.
// - Delay: the line server waits this long before it sends an answer. Passing never waits, and the
//   server's wait can be replaced (see line_server.h), so that tests do not sleep.
// - Drop: the line hangs up. Armed with a count of answers that still go out first; once they went
//   out, the next host message finds the line gone: its answer is swallowed and the line server hangs
//   up (closes a TCP connection and waits for the next one; closes a pseudo-terminal for good).
//
// - Chatter: the line talks by itself, a burst of bytes every interval, unasked, whatever the host
//   does (noise, or a peer that never stops sending).
//
// A silent line sends nothing, so it uses up no queued garbage or replacement and brings no drop
// nearer; a drop that has come due still happens. Thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace sim {

class LineFaults {
public:
    using Bytes = std::vector<std::uint8_t>;

    // What goes out on the line for the device's answer to one host message (possibly empty).
    Bytes Pass(Bytes answer);

    void SetSilent(bool silent);
    bool Silent() const;
    // These bytes go out once, in front of the next answer. Queued bytes add up.
    void QueueGarbage(const Bytes& bytes);
    // The next answer goes out as these bytes instead (any garbage queued still goes in front).
    void ReplaceNextAnswer(const Bytes& bytes);
    // A slow line: the server waits this long before it sends an answer.
    void SetReplyDelay(std::chrono::milliseconds delay);
    std::chrono::milliseconds ReplyDelay() const;
    // A talking line: burst bytes of 0x55 go out every interval, unasked (burst 0: no chatter). With
    // talking, a burst that comes due goes out only when talking() says so then, which gives the talk
    // pauses and an end on whatever clock talking reads (the host's, in a test); the server still looks
    // every interval, so the talk resumes within one. talking is called with the faults locked: it
    // must not call back into them, and once SetChatter or Clear returned, the one it replaced is never
    // called again.
    struct Chatter {
        std::size_t burst = 0;
        std::chrono::milliseconds interval{0};
    };
    void SetChatter(std::size_t burst, std::chrono::milliseconds interval, std::function<bool()> talking = {});
    Chatter Chattering() const;
    // Whether a burst due now goes out (true without talking).
    bool TalksNow() const;
    // The chatter bytes the line took so far (the server counts them in), and a wait until at least
    // bytes were taken (false when the limit passed first).
    std::size_t ChatterSent() const;
    void CountChatter(std::size_t bytes);
    bool WaitForChatter(std::size_t bytes, std::chrono::milliseconds limit) const;
    // Hang up after answersFirst more answers went out (0: at the next host message). Replaces an
    // earlier request that has not come due.
    void DropLine(std::size_t answersFirst = 0);
    // Whether the line is to hang up now; the request is consumed.
    bool TakeHangUp();
    // Back to a healthy line: no silence, no garbage, no delay, no chatter, no drop pending or due.
    void Clear();

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_chatterTaken;
    bool m_silent = false;
    Bytes m_garbage;
    std::optional<Bytes> m_replacement;
    std::chrono::milliseconds m_replyDelay{0};
    Chatter m_chatter;
    std::function<bool()> m_talking;
    std::size_t m_chatterSent = 0;
    std::optional<std::size_t> m_dropAfter;  // answers that still go out before the drop
    bool m_hangUp = false;
};

}  // namespace sim
