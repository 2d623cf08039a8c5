// CBriskoApp: the application object of libbrisko, one instance built when the library loads and
// destroyed when it unloads. It holds the library-wide state that the exports share.
#pragma once

#include "cardterm/pos_terminal.h"
#include "cardterm/ped_settings.h"
#include "cardterm/terminal_events.h"

class CBriskoApp {
public:
    CBriskoApp() { InitInstance(); }
    ~CBriskoApp() { ExitInstance(); }
    CBriskoApp(const CBriskoApp&) = delete;
    CBriskoApp& operator=(const CBriskoApp&) = delete;

    // Starts nothing: automation is initialised by the caller on its own thread, and each PED
    // connection sets up its own socket.
    void InitInstance() {}
    // Releases the fiscal-printer object if it was ever created. The terminal and authorization
    // objects belong to PosTerminal_Close; a caller that never closed them has them released when
    // the application object goes.
    void ExitInstance() noexcept { m_posTerminal.ReleaseFiscalPrinter(); }

    CPedSettings& PedSettings() { return m_pedSettings; }
    CTerminalEvents& TerminalEvents() { return m_terminalEvents; }
    CPosTerminal& PosTerminal() { return m_posTerminal; }

private:
    CPedSettings m_pedSettings;
    CTerminalEvents m_terminalEvents;
    CPosTerminal m_posTerminal;
};

CBriskoApp& TheBriskoApp();
