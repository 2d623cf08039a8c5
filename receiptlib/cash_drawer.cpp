#include "receiptlib/cash_drawer.h"

#include "receiptlib/call_log.h"
#include "receiptlib/commands.h"
#include "receiptlib/engine.h"
#include "receiptlib/operations.h"
#include "receiptlib/port_io.h"
#include "receiptlib/session.h"

namespace quorra {

namespace {

// How each kind is driven. Kinds 1 and 6 are the printer's drawer port (6 with its sensor wired the
// other way round); kinds 2, 7 and 9 sit on ports of the PC; the others are known by name but cannot
// be driven on this hardware (their port test fails).
enum class Drive { None, Printer, Beetle, Sedna, TecA20 };

struct DrawerKind {
    const char* name;  // nullptr: the profile's own name (the printer's drawer port)
    bool available;
    bool portIo;  // selecting it binds the port library
    Drive drive;
};

// clang-format off
constexpr DrawerKind kKinds[10] = {
    {"", true, false, Drive::None},           // 0: no drawer
    {nullptr, true, false, Drive::Printer},   // 1
    {"BEETLE", true, true, Drive::Beetle},    // 2
    {"IBM", false, false, Drive::None},       // 3
    {"SureOne", false, false, Drive::None},   // 4
    {"RealPOS", false, true, Drive::None},    // 5
    {nullptr, true, false, Drive::Printer},   // 6
    {"Sedna", true, true, Drive::Sedna},      // 7
    {"TEC A10", false, true, Drive::None},    // 8
    {"TEC A20", true, true, Drive::TecA20},   // 9
};
// clang-format on

// The pulse of the drawer's magnet, between the two writes of kinds 7 and 9 (the setting is kept in
// 1-5000 ms when read).
unsigned PulseMs() { return static_cast<unsigned>(Session().settings.drawerOpenTime); }

// The printer's drawer port: open "X" with the two bytes 30 and 70 (its answer is not checked).
void OpenThroughPrinter() {
    const QvSession& s = Session();
    if (s.transport != 0 && s.transport != 1) return;
    QvFrameBuffer& f = Frame();
    f.Begin("X");
    f.AppendByte(30);
    f.AppendByte(70);
    f.End();
    QvRun("X");
}

// The printer's drawer sensor: the device status on the newer command set, the drawer query on model
// 31, nothing on the others. A failing query reads closed.
int PrinterSensor() {
    const QvSession& s = Session();
    if (s.newerSet) {
        unsigned char status[8];
        if (QvReadDeviceStatus(status) != 0) return 0;
        return (status[4] & 0x04) ? 1 : 0;
    }
    if (s.model == 31) {
        if (QvQuickQuery(0x0B) != 0) return 0;
        return Frame().data[0] != 0 ? 1 : 0;
    }
    return 0;
}

// Sets bits of the port's byte after clearing bits 1 and 4, as the TEC drawer's two phases want.
void TecPhase(QvPortIo& io, std::uint32_t set) {
    const std::uint32_t v = io.Read(0x48D, 1);
    io.Write(0x48D, (v & 0xED) | set, 1);
}

}  // namespace

int QvParDrawer(int kind, std::string& name, int& count) {
    if (kind < 0 || kind > 9 || !kKinds[kind].available) return kQvNotImplemented;
    if (kind == 0) {
        name.clear();
        count = 0;
        return 0;
    }
    name = kKinds[kind].name ? kKinds[kind].name : Session().profile.name;
    count = 1;
    return 0;
}

int QvDefDrawer(int kind, int /*value*/) {
    QvSession& s = Session();
    if (!s.ready) return kQvNotStarted;
    if (kind < 0 || kind > 9) {
        s.lastError = kCodeRange;
        QvLog::Instance().Call(s.lastError);
        return kQvError;
    }
    if (!kKinds[kind].available) return kQvNotImplemented;
    if (kKinds[kind].portIo) QvPortIo::Instance().Bind();
    s.drawerKind = kind;
    s.lastError = 0;
    return 0;
}

int QvDrawerOpen() {
    QvSession& s = Session();
    if (!s.ready) return kQvNotStarted;
    QvPortIo& io = QvPortIo::Instance();
    switch (kKinds[s.drawerKind].drive) {
        case Drive::None: break;
        case Drive::Printer: OpenThroughPrinter(); break;
        case Drive::Beetle:
            if (io.Available()) io.Write(0x310, io.Read(0x310, 4) | 0x40, 4);
            break;
        case Drive::Sedna:
            if (io.Available()) {
                io.Write(0x48F, 0, 1);
                QvSleep(PulseMs());
                io.Write(0x48F, 2, 1);
            }
            break;
        case Drive::TecA20:
            if (io.Available()) {
                TecPhase(io, 0x10);
                QvSleep(PulseMs());
                TecPhase(io, 0x02);
            }
            break;
    }
    s.lastError = 0;
    return 0;
}

int QvDrawerIsOpen(int& state) {
    QvSession& s = Session();
    if (!s.ready) return kQvNotStarted;
    QvPortIo& io = QvPortIo::Instance();
    state = 0;
    switch (kKinds[s.drawerKind].drive) {
        case Drive::None: break;
        case Drive::Printer:
            state = PrinterSensor();
            if (s.drawerKind == 6) state = state == 1 ? 0 : 1;
            break;
        case Drive::Beetle:
            if (io.Available()) state = (io.Read(0x310, 4) & 0x40) ? 1 : 0;
            break;
        case Drive::Sedna:
            if (io.Available()) state = (io.Read(0x48D, 4) & 0x80) ? 0 : 1;
            break;
        case Drive::TecA20:
            if (io.Available()) state = (io.Read(0x48C, 1) & 0xC0) ? 1 : 0;
            break;
    }
    s.lastError = 0;
    return 0;
}

}  // namespace quorra
