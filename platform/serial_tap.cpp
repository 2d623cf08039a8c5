/*
 * Keeps a process-wide list of live taps under one mutex. SerialPort's static Note calls find the
 * newest tap for the port's path and append timestamped events or add to its byte counts. The
 * accessors copy records out under the same lock. An atomic count lets NoteBytes, called on every
 * read and write, skip the lock when no tap exists. InjectedInputs copies the input source under
 * the lock and calls it afterwards, so a source may call its tap's own locking methods.
 */
#include "platform/serial_tap.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>

#include "platform/clock.h"

namespace dl::platform {
namespace {

// Taps are few and short-lived; one lock guards the list and every tap's records.
std::mutex g_mutex;
std::vector<SerialTap*> g_taps;
std::atomic<std::size_t> g_tapCount{0};  // lets every read and write without a tap skip the lock

const char* FlowSuffix(SerialFlow flow) {
    switch (flow) {
        case SerialFlow::XonXoff: return " xon/xoff";
        case SerialFlow::RtsCts: return " rts/cts";
        case SerialFlow::RtsCtsAndXonXoff: return " rts/cts+xon/xoff";
        default: return "";
    }
}

}  // namespace

// The tap is appended at the back, where Find looks first, so it hides any earlier tap for the
// same path. The count is set under the lock and always equals the list size.
SerialTap::SerialTap(std::string path) : m_path(std::move(path)) {
    std::lock_guard lock(g_mutex);
    g_taps.push_back(this);
    g_tapCount = g_taps.size();
}

SerialTap::~SerialTap() {
    std::lock_guard lock(g_mutex);
    // This pointer is removed wherever it sits, so taps may end in any order, and an earlier tap
    // for the same path becomes visible again.
    g_taps.erase(std::remove(g_taps.begin(), g_taps.end(), this), g_taps.end());
    g_tapCount = g_taps.size();
}

// The caller must hold g_mutex. The search runs from the back so the most recent tap for a path
// wins.
SerialTap* SerialTap::Find(const std::string& path) {
    for (auto it = g_taps.rbegin(); it != g_taps.rend(); ++it)
        if ((*it)->m_path == path) return *it;
    return nullptr;
}

std::string SerialTap::Describe(const Event& e) {
    switch (e.kind) {
        case Event::Line:
            return "line " + std::to_string(e.line.baud) + "," + e.line.parity + "," + std::to_string(e.line.dataBits) +
                   "," + std::to_string(e.line.stopBits) + FlowSuffix(e.line.flow);
        case Event::Dtr: return e.on ? "DTR on" : "DTR off";
        case Event::Rts: return e.on ? "RTS on" : "RTS off";
    }
    // Only reached for a kind outside the three handled above.
    return {};
}

std::vector<std::string> SerialTap::Events() const {
    std::lock_guard lock(g_mutex);
    std::vector<std::string> out;
    for (const Event& e : m_events) out.push_back(Describe(e));
    return out;
}

std::vector<SerialTap::Stamped> SerialTap::StampedEvents() const {
    std::lock_guard lock(g_mutex);
    std::vector<Stamped> out;
    for (const Event& e : m_events) out.push_back({e.atMs, Describe(e)});
    return out;
}

std::vector<SerialLine> SerialTap::Lines() const {
    std::lock_guard lock(g_mutex);
    std::vector<SerialLine> out;
    for (const Event& e : m_events)
        if (e.kind == Event::Line) out.push_back(e.line);
    return out;
}

std::uint64_t SerialTap::BytesWritten() const {
    std::lock_guard lock(g_mutex);
    return m_written;
}

std::uint64_t SerialTap::BytesRead() const {
    std::lock_guard lock(g_mutex);
    return m_read;
}

void SerialTap::NoteBytes(const std::string& path, std::size_t written, std::size_t read) {
    // Without a tap this returns at once and takes no lock.
    if (g_tapCount.load() == 0) return;
    std::lock_guard lock(g_mutex);
    if (SerialTap* tap = Find(path)) {
        tap->m_written += written;
        tap->m_read += read;
    }
}

void SerialTap::ClearEvents() {
    std::lock_guard lock(g_mutex);
    m_events.clear();
}

void SerialTap::SetInputs(ModemInputs inputs) {
    // The lambda holds a copy of inputs, so fixed inputs go through the same source path.
    SetInputs([inputs] { return inputs; });
}

void SerialTap::SetInputs(std::function<ModemInputs()> source) {
    std::lock_guard lock(g_mutex);
    m_inputs = std::move(source);
}

void SerialTap::SetRefuseDtr(bool refuse) {
    std::lock_guard lock(g_mutex);
    m_refuseDtr = refuse;
}

// The caller holds g_mutex. The timestamp is set after the push, so callers leave atMs at 0.
void SerialTap::Note(const Event& e) {
    m_events.push_back(e);
    m_events.back().atMs = CurrentClock().NowMs();
}

void SerialTap::NoteLine(const std::string& path, const SerialLine& line) {
    std::lock_guard lock(g_mutex);
    if (SerialTap* tap = Find(path)) tap->Note({Event::Line, line, false});
}

bool SerialTap::NoteDtr(const std::string& path, bool on) {
    std::lock_guard lock(g_mutex);
    SerialTap* tap = Find(path);
    if (!tap) return false;
    // The request is recorded even when it is refused. Only a request to raise DTR is refused, so
    // dropping DTR never fails here.
    tap->Note({Event::Dtr, {}, on});
    return on && tap->m_refuseDtr;
}

void SerialTap::NoteRts(const std::string& path, bool on) {
    std::lock_guard lock(g_mutex);
    if (SerialTap* tap = Find(path)) tap->Note({Event::Rts, {}, on});
}

bool SerialTap::InjectedInputs(const std::string& path, ModemInputs& inputs) {
    std::function<ModemInputs()> source;
    {
        std::lock_guard lock(g_mutex);
        const SerialTap* tap = Find(path);
        if (!tap || !tap->m_inputs) return false;
        // The copy stays usable after the lock is released, even if SetInputs replaces the tap's
        // source meanwhile.
        source = tap->m_inputs;
    }
    inputs = source();  // outside the lock: the source may look at its tap
    return true;
}

}  // namespace dl::platform
