#include "core/card_number_mask.h"

#include <algorithm>

namespace {

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsCardNumber(const char* digits, std::size_t count) {
    return count >= CCardNumberMask::kMinDigits && count <= CCardNumberMask::kMaxDigits &&
           CCardNumberMask::PassesLuhn(digits, count);
}

// The digits of a card number that are hidden: all but the first six and the last four.
inline bool Hidden(std::size_t index, std::size_t count) {
    return index >= CCardNumberMask::kKeptFirst && index + CCardNumberMask::kKeptLast < count;
}

}  // namespace

bool CCardNumberMask::PassesLuhn(const char* digits, std::size_t count) {
    unsigned sum = 0;
    bool doubled = false;
    for (std::size_t i = count; i-- > 0;) {
        unsigned v = static_cast<unsigned>(digits[i] - '0');
        if (doubled) {
            v *= 2;
            if (v > 9) v -= 9;
        }
        sum += v;
        doubled = !doubled;
    }
    return sum % 10 == 0;
}

std::size_t CCardNumberMask::MaskClosedRuns(std::string& bytes, std::size_t from) {
    const std::size_t n = bytes.size();
    std::size_t i = from;
    while (i < n) {
        if (!IsDigit(bytes[i])) {
            ++i;
            continue;
        }
        const std::size_t start = i;
        while (i < n && IsDigit(bytes[i])) ++i;
        if (i == n) return start;
        const std::size_t count = i - start;
        if (IsCardNumber(bytes.data() + start, count)) {
            for (std::size_t k = 0; k < count; ++k)
                if (Hidden(k, count)) bytes[start + k] = '*';
        }
    }
    return n;
}

void CCardNumberMask::MaskText(std::string& text) {
    const std::size_t open = MaskClosedRuns(text, 0);
    const std::size_t count = text.size() - open;
    if (IsCardNumber(text.data() + open, count)) {
        for (std::size_t k = 0; k < count; ++k)
            if (Hidden(k, count)) text[open + k] = '*';
    }
}

void CCardNumberMask::ReleaseHeld(std::vector<Chunk>& settled) {
    for (Chunk& c : m_held) settled.push_back(std::move(c));
    m_held.clear();
    m_nRunStart = 0;
    m_nDigits = 0;
    m_nHeldEmpty = 0;
}

void CCardNumberMask::EndOpenRun(std::string& last, std::size_t end, std::vector<Chunk>& settled) {
    if (IsCardNumber(m_digits, m_nDigits)) {
        std::size_t k = 0;  // the digit's place in the run
        const auto mask = [&](std::string& bytes, std::size_t from, std::size_t to) {
            for (std::size_t p = from; p < to; ++p, ++k)
                if (Hidden(k, m_nDigits)) bytes[p] = '*';
        };
        bool first = true;
        for (Chunk& c : m_held) {
            mask(c.bytes, first ? m_nRunStart : 0, c.bytes.size());
            first = false;
        }
        mask(last, 0, end);
    }
    ReleaseHeld(settled);
}

void CCardNumberMask::Feed(Chunk chunk, std::vector<Chunk>& settled) {
    std::string& b = chunk.bytes;
    const std::size_t n = b.size();
    std::size_t i = 0;  // the leading digits: they continue a run left open, if there is one
    while (i < n && IsDigit(b[i])) ++i;
    if (m_bLongRun) {
        if (i == n) {
            settled.push_back(std::move(chunk));
            return;
        }
        m_bLongRun = false;
    } else if (Holding()) {
        if (m_nDigits + i > kMaxDigits) {
            ReleaseHeld(settled);  // too long for a card number
            if (i == n) {
                m_bLongRun = true;
                settled.push_back(std::move(chunk));
                return;
            }
        } else {
            std::copy(b.data(), b.data() + i, m_digits + m_nDigits);
            m_nDigits += i;
            if (i == n) {
                if (n == 0 && ++m_nHeldEmpty > kMaxHeldEmpty) return;
                m_held.push_back(std::move(chunk));
                return;
            }
            EndOpenRun(b, i, settled);
        }
    } else {
        i = 0;  // nothing open: the leading digits are a run of this chunk
    }
    const std::size_t open = MaskClosedRuns(b, i);
    if (open < n) {
        if (n - open > kMaxDigits) {
            m_bLongRun = true;
        } else {
            m_nRunStart = open;
            m_nDigits = n - open;
            std::copy(b.data() + open, b.data() + n, m_digits);
            m_held.push_back(std::move(chunk));
            return;
        }
    }
    settled.push_back(std::move(chunk));
}

void CCardNumberMask::Finish(std::vector<Chunk>& settled) {
    m_bLongRun = false;
    if (!Holding()) return;
    std::string none;
    EndOpenRun(none, 0, settled);
}
