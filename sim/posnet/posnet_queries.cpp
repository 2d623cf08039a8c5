// The simulated printer's replies to the queries: status (with the VAT rates and the day's totals),
// version and clock, and the reply frame, broken on request.
#include "sim/posnet/posnet_simulator.h"

#include <cmath>
#include <ctime>

#include "sim/posnet/posnet_fields.h"
#include "sim/posnet/posnet_internal.h"
#include "sim/posnet/posnet_models.h"

namespace sim {

using namespace posnet;

std::string PosnetSimulator::Query(const PosnetFrame& frame, Bytes& out) {
    const std::string& m = frame.mnemonic;
    if (!frame.data.empty()) return "unexpected data";
    std::string body;
    if (m == "#s" || m == "#u") {
        if (m != m_rules->statusQuery) return "not the status query of this model";
        if (frame.parameters != m_rules->statusParameters) return "bad parameters";
        body = StatusBody();
    } else {
        if (!frame.parameters.empty()) return "bad parameters";
        body = m == "#v" ? VersionBody() : ClockBody();
    }
    const auto canned = m_cannedReplies.find(m);
    if (canned != m_cannedReplies.end()) body = canned->second;
    Answer(out, ReplyFrame(body));
    return {};
}

Bytes PosnetSimulator::ReplyFrame(const std::string& body) const {
    Bytes reply;
    reply.reserve(body.size() + 604);
    reply.push_back(kEsc);
    reply.push_back(m_broken == BrokenReply::BadStart ? 'Q' : 'P');
    for (const char c : body) reply.push_back(static_cast<std::uint8_t>(c));
    if (m_broken == BrokenReply::NoEscape) {
        // No ESC anywhere after the start, and more bytes than the host reads looking for one.
        for (std::size_t i = 2; i < reply.size(); ++i)
            if (reply[i] == kEsc) reply[i] = ' ';
        if (reply.size() < 602) reply.resize(602, ' ');
        return reply;
    }
    reply.push_back(kEsc);
    reply.push_back(m_broken == BrokenReply::BadEnd ? '/' : '\\');
    return reply;
}

std::string PosnetSimulator::StatusBody() const {
    const PosnetClock c = Now();
    const bool newer = m_rules->newer && m_rules->newer->newerReply;
    std::string body = newer ? "2#X" : "1#X";
    // Six status fields (the third: a receipt is open), then the date as year;month;day.
    body += "0;1;";
    body += m_receiptOpen ? '1' : '0';
    body += ";0;0;0;";
    body += std::to_string(c.year % 100) + ";" + std::to_string(c.month) + ";" + std::to_string(c.day) + "/";
    // The rates as listed, the receipt counter, then one day's total for each listed rate and one for
    // all the rest (unlisted slots and packaging): n rates, 1 + (n + 1) amounts, so that the host
    // finds n = (slashes - 3) / 2 rates in what follows the status part.
    const std::size_t n = m_vatRates.size();
    for (const double rate : m_vatRates) body += FormatAmount(std::llround(rate * 100)) + "/";
    body += std::to_string(m_receiptsClosed) + "/";
    if (newer) {
        // As many totals as rates: 2n + 3 fields after the status part (see the header).
        for (std::size_t i = 0; i < n; ++i)
            body += FormatAmount(i < static_cast<std::size_t>(kSlots) ? m_dailyTotals[i] : 0) + "/";
        return body + FormatAmount(m_lastTotal) + "/" + m_serialNumber;
    }
    std::int64_t others = 0;
    for (std::size_t i = 0; i < m_dailyTotals.size(); ++i) {
        const bool listed = i < n && i < static_cast<std::size_t>(kSlots);
        if (!listed) others = SaturatingAdd(others, m_dailyTotals[i]);
    }
    for (std::size_t i = 0; i < n; ++i)
        body += FormatAmount(i < static_cast<std::size_t>(kSlots) ? m_dailyTotals[i] : 0) + "/";
    body += FormatAmount(others) + "/";
    body += FormatAmount(m_lastTotal) + "/";
    body += m_serialNumber;
    return body;
}

std::string PosnetSimulator::VersionBody() const { return "1#RPosnet Thermal 4.01"; }

std::string PosnetSimulator::ClockBody() const {
    const PosnetClock c = Now();
    return "1#C" + std::to_string(c.year % 100) + ";" + std::to_string(c.month) + ";" + std::to_string(c.day) + ";" +
           std::to_string(c.hour) + ";" + std::to_string(c.minute) + ";" + std::to_string(c.second);
}

PosnetClock PosnetSimulator::Now() const {
    if (m_clock) return *m_clock;
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    PosnetClock c;
    c.year = tm.tm_year + 1900;
    c.month = tm.tm_mon + 1;
    c.day = tm.tm_mday;
    c.hour = tm.tm_hour;
    c.minute = tm.tm_min;
    c.second = tm.tm_sec;
    return c;
}

}  // namespace sim
