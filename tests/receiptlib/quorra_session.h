// A libquorra session on the simulated Dravo printer over loopback TCP, and the form lines the
// printer received: what the tests of printed documents and slips share.
#pragma once

#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "quorra_library.h"
#include "sim/dravo/dravo_simulator.h"

// Form lines: line code and text.
using Lines = std::vector<std::pair<std::string, std::string>>;

// The "Z" lines of a form, in order.
inline Lines FormLines(const sim::DravoSimulator& printer, const std::string& form) {
    Lines out;
    for (const auto& f : printer.Frames())
        if (f.kind == sim::DravoFrame::Kind::Command && f.mnemonic == "Z") {
            const std::string t(f.fields.begin(), f.fields.end());
            if (t.compare(0, 2, form) == 0) out.emplace_back(t.substr(2, 2), t.substr(4));
        }
    return out;
}
// The text of the first line with the code, "(none)" without one.
inline std::string TextOf(const Lines& lines, const std::string& code) {
    for (const auto& [c, t] : lines)
        if (c == code) return t;
    return "(none)";
}
// The texts of every line with the code.
inline std::vector<std::string> Texts(const Lines& lines, const std::string& code) {
    std::vector<std::string> out;
    for (const auto& [c, t] : lines)
        if (c == code) out.push_back(t);
    return out;
}
inline std::vector<std::string> Codes(const Lines& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines) out.push_back(l.first);
    return out;
}

// The library reads its INI file from the current folder once, at its first export.
class IniFolder {
protected:
    explicit IniFolder(const std::string& ini) {
        if (ini.empty()) return;
        std::ofstream(TestTempFolder() + "/Kelda.INI") << ini;
        char here[4096];
        if (getcwd(here, sizeof here)) m_back = here;
        if (chdir(TestTempFolder().c_str()) != 0) m_back.clear();
    }
    void Back() {
        if (!m_back.empty() && chdir(m_back.c_str()) != 0) m_back.clear();
    }
    std::string m_back;
};

// A printer of the model with a session started on it (the INI text, when given, read at the start);
// `identity` adjusts the printer's identification before the start.
struct PrinterSession : protected IniFolder {
    explicit PrinterSession(int model, const std::string& ini = "",
                            const std::function<void(sim::DravoIdentity&)>& identity = {})
        : IniFolder(ini), printer(model) {
        if (identity) {
            sim::DravoIdentity id = printer.Identity();
            identity(id);
            printer.SetIdentity(id);
        }
        std::string error;
        ok = printer.StartOnTcp(error);
        ok = ok && q.qvStart4("test", ("127.0.0.1:" + std::to_string(printer.TcpPort())).c_str()) == 0;
        Back();
        printer.ClearFrames();
    }
    sim::DravoSimulator printer;
    QuorraLibrary q{QUORRA_QUICK_SO};
    bool ok = false;
};
