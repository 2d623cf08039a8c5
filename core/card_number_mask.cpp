#include "core/card_number_mask.h"

#include <algorithm>
#include <vector>

namespace {

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The digits of a card number that are hidden: all but the first six and the last four.
inline bool Hidden(std::size_t index, std::size_t count) {
    return index >= CCardNumberMask::kKeptFirst && index + CCardNumberMask::kKeptLast < count;
}

// Hides, in a run of digits that is no card number as a whole, the digits that some stretch of 13 to
// 19 of them passing the check hides.
void MaskStretches(char* run, std::size_t count) {
    constexpr std::size_t kMin = CCardNumberMask::kMinDigits, kMax = CCardNumberMask::kMaxDigits;
    // The check's sum of any stretch from two prefix sums: counted from a stretch's last digit every
    // second digit is doubled, so which digits are doubled depends on the parity of the stretch's end.
    // sum[p][i] adds the first i digits, the digits at an index of parity p as they are, the others doubled.
    std::vector<unsigned> sum[2] = {std::vector<unsigned>(count + 1), std::vector<unsigned>(count + 1)};
    for (std::size_t j = 0; j < count; ++j) {
        const unsigned d = static_cast<unsigned>(run[j] - '0');
        const unsigned twice = d * 2 > 9 ? d * 2 - 9 : d * 2;
        sum[0][j + 1] = sum[0][j] + (j % 2 == 0 ? d : twice);
        sum[1][j + 1] = sum[1][j] + (j % 2 == 1 ? d : twice);
    }
    // hideTo[k]: where the hidden digits end of the passing stretches whose hidden digits start at k.
    std::vector<std::size_t> hideTo(count, 0);
    for (std::size_t s = 0; s + kMin <= count; ++s)
        for (std::size_t e = s + kMin; e <= s + kMax && e <= count; ++e) {
            const std::vector<unsigned>& q = sum[(e - 1) % 2];
            if ((q[e] - q[s]) % 10 == 0) {
                std::size_t& to = hideTo[s + CCardNumberMask::kKeptFirst];
                to = std::max(to, e - CCardNumberMask::kKeptLast);
            }
        }
    std::size_t to = 0;
    for (std::size_t j = 0; j < count; ++j) {
        to = std::max(to, hideTo[j]);
        if (j < to) run[j] = '*';
    }
}

// Masks a run of digits when it is a card number as a whole; false when it is not.
bool MaskWholeRun(char* run, std::size_t count) {
    if (!CCardNumberMask::IsCardNumber(run, count)) return false;
    for (std::size_t k = 0; k < count; ++k)
        if (Hidden(k, count)) run[k] = '*';
    return true;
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
        MaskWholeRun(bytes.data() + start, i - start);
    }
    return n;
}

void CCardNumberMask::MaskText(std::string& text) {
    const std::size_t open = MaskClosedRuns(text, 0);
    MaskWholeRun(text.data() + open, text.size() - open);
}

void CCardNumberMask::MaskTextWithin(std::string& text) {
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        if (!IsDigit(text[i])) {
            ++i;
            continue;
        }
        const std::size_t start = i;
        while (i < n && IsDigit(text[i])) ++i;
        const std::size_t count = i - start;
        if (!MaskWholeRun(text.data() + start, count) && count >= kMinDigits) MaskStretches(text.data() + start, count);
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
    if (CCardNumberMask::IsCardNumber(m_digits, m_nDigits)) {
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
