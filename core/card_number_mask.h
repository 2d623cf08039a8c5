// Card numbers kept off disk: in what a payment-terminal link dumps or traces, every maximal run of
// 13 to 19 ASCII digits that passes the Luhn check keeps its first 6 and last 4 digits, the rest
// turns into '*'. Other runs (shorter, longer, failing the check) stay as they are.
//
// A terminal's answer reaches the dumps in the pieces the link read it in, so a number may be split
// over several chunks (in the worst case one byte each). CCardNumberMask masks one such stream: a
// chunk that ends inside a run of digits is held back until the run is known to end (a non-digit
// arrives, or the stream ends), then it and the chunks after it come out masked, each still whole
// and in order. What is held is bounded: the chunk where the run starts and at most 19 more digits;
// once a run passes 19 digits it cannot be a card number, and everything held is released as it is.
// Empty chunks (failed reads) do not end a run; past kMaxHeldEmpty of them inside one run the
// further ones are dropped, so that a link failing read after read mid-number holds no more.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <vector>

class CCardNumberMask {
public:
    // One piece of the stream: its bytes, and what the owner needs to write it out later (a time
    // stamp, a direction); the note is passed through untouched.
    struct Chunk {
        std::string bytes;
        std::string note;
    };

    static constexpr std::size_t kMinDigits = 13;
    static constexpr std::size_t kMaxDigits = 19;
    static constexpr std::size_t kKeptFirst = 6;
    static constexpr std::size_t kKeptLast = 4;
    static constexpr std::size_t kMaxHeldEmpty = 64;

    // Takes the next chunk; appends to `settled` every chunk that is now masked for good, in order
    // (this one, earlier held ones, or none when this one must wait).
    void Feed(Chunk chunk, std::vector<Chunk>& settled);
    // The stream ends here (the link or the trace closes, the job ends): a run still open ends with
    // it, and whatever is held is appended to `settled`.
    void Finish(std::vector<Chunk>& settled);
    bool Holding() const { return !m_held.empty(); }

    // Whether the digits pass the Luhn check.
    static bool PassesLuhn(const char* digits, std::size_t count);
    // Whether the digits (all ASCII digits) are a card number: 13 to 19 of them passing the check.
    static bool IsCardNumber(const char* digits, std::size_t count) {
        return count >= kMinDigits && count <= kMaxDigits && PassesLuhn(digits, count);
    }
    // Masks a whole text at once (every run ends inside it).
    static void MaskText(std::string& text);
    // The same, and besides every stretch of 13 to 19 digits that passes the check inside a longer
    // run, or inside a run of 13 to 19 that fails it as a whole: each such stretch keeps its first 6
    // and last 4, a digit hidden by any of them is hidden. For logs, where a number joined to other
    // digits (zero-padded, an expiry after it, two back to back) must not show whole, and hiding a few
    // digits of a number that is no card number is the safe side.
    static void MaskTextWithin(std::string& text);

private:
    // The open run ends after `end` digits of `last` (which is not held): masks it when it is a
    // card number, across the held chunks and `last`, and moves the held chunks to `settled`.
    void EndOpenRun(std::string& last, std::size_t end, std::vector<Chunk>& settled);
    void ReleaseHeld(std::vector<Chunk>& settled);
    // Masks the runs that start and end inside bytes[from, to); returns where a run reaching `to`
    // starts (to when none does).
    static std::size_t MaskClosedRuns(std::string& bytes, std::size_t from);

    // The first held chunk holds the start of the open run at m_nRunStart; every later one is all
    // digits of the same run.
    std::deque<Chunk> m_held;
    std::size_t m_nRunStart = 0;
    char m_digits[kMaxDigits] = {};  // the open run's digits so far
    std::size_t m_nDigits = 0;
    std::size_t m_nHeldEmpty = 0;
    // Inside a run already longer than any card number: its digits pass as they are.
    bool m_bLongRun = false;
};
