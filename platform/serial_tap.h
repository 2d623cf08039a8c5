// A seam for tests on the serial ports of the process. A tap installed for a path records what
// every port opened at that path asks of the line (the line settings and each DTR and RTS request,
// in order) and can stand in for the device's CTS and DSR. This is how tests on pseudo-terminals,
// which hold no parity and have no modem lines, see that an 8E1 line was asked for, that an open
// raised DTR, or that a write waited for CTS. Ports at other paths are not touched; without a tap
// a port behaves as it always does. Each record carries the time of the platform clock (clock.h) at
// which it was made, so that tests on the test clock see how long a line was held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/serial.h"

namespace dl::platform {

// The modem input lines a tap reports in place of the device's.
struct ModemInputs {
    bool cts = true;
    bool dsr = true;
};

class SerialTap {
public:
    // Installs the tap for ports opened at path (as given to SerialPort::Open); the destructor
    // removes it. A later tap for the same path hides an earlier one while it lives.
    explicit SerialTap(std::string path);
    ~SerialTap();
    SerialTap(const SerialTap&) = delete;
    SerialTap& operator=(const SerialTap&) = delete;

    // What the ports asked of the line, in order, one entry each: "line 9600,E,8,1" (with
    // " rts/cts", " xon/xoff" or " rts/cts+xon/xoff" for a flow control), "DTR on", "RTS off".
    std::vector<std::string> Events() const;
    // The same records, each with the platform clock's milliseconds at which it was made.
    struct Stamped {
        std::uint64_t atMs;
        std::string what;
    };
    std::vector<Stamped> StampedEvents() const;
    // The bytes the ports wrote to the line and read from it (counted as the calls returned): a test
    // that holds its clock while bytes are under way compares them with what the peer took and sent.
    std::uint64_t BytesWritten() const;
    std::uint64_t BytesRead() const;
    // The line settings asked for, in order.
    std::vector<SerialLine> Lines() const;
    void ClearEvents();

    // From now on the ports report these CTS and DSR states instead of the device's.
    void SetInputs(ModemInputs inputs);
    // Asks source at every look at the modem lines, for inputs that change over (test clock) time.
    // The source runs on the thread of the port's caller and must not install or remove taps.
    void SetInputs(std::function<ModemInputs()> source);
    // From now on the ports' requests to raise DTR fail, as on a line whose driver refuses them.
    void SetRefuseDtr(bool refuse);

    // Used by SerialPort.
    static void NoteLine(const std::string& path, const SerialLine& line);
    // True when a tap for path refuses the request (SetRefuseDtr).
    static bool NoteDtr(const std::string& path, bool on);
    static void NoteRts(const std::string& path, bool on);
    static void NoteBytes(const std::string& path, std::size_t written, std::size_t read);
    // The inputs a tap for path stands in with; false when there is none (the device's count).
    static bool InjectedInputs(const std::string& path, ModemInputs& inputs);

private:
    struct Event {
        enum Kind { Line, Dtr, Rts } kind;
        SerialLine line;
        bool on;
        std::uint64_t atMs = 0;
    };
    static std::string Describe(const Event& e);
    static SerialTap* Find(const std::string& path);
    void Note(const Event& e);

    std::string m_path;
    std::vector<Event> m_events;
    std::function<ModemInputs()> m_inputs;  // empty: the device's own lines
    bool m_refuseDtr = false;
    std::uint64_t m_written = 0;
    std::uint64_t m_read = 0;
};

}  // namespace dl::platform
