// libbrisko as a host sees it: loaded with dlopen, reached only through its exports, with the
// fake terminal program named in the environment as the terminal program's adapter.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "brisko.h"

inline constexpr const char kProviderVariable[] = "DL_AUTOMATION_PROVIDER";
inline constexpr const char kTimeoutVariable[] = "DL_AUTOMATION_CALL_TIMEOUT_MS";

inline constexpr const char kTerminal[] = "OICEFTerminal.OEFTTerminal.1";
inline constexpr const char kAuthorization[] = "OICFiscalPrinterLib.OICFPEFTAuthorization";
inline constexpr const char kFiscalPrinter[] = "OICFiscalPrinterLib.OICFiscalPrinter";

// Windows-1250 bytes spelled out, so that the expectations do not share the library's converter.
inline const std::string kParameterError =
    "B\xB3\xB9"
    "d parametr\xF3w transakcji p\xB3"
    "atniczej";
inline const std::string kCommunicationError =
    "B\xB3\xB9"
    "d komunikacji z programem Celto S1 - skontaktuj si\xEA z serwisem.";

class Brisko {
public:
    // provider: the value of DL_AUTOMATION_PROVIDER (nullptr: unset); timeoutMs likewise for the
    // call time-out. Both are read by the library once it is loaded. library: the build to load
    // (a test twin of libbrisko, or libbrisko itself).
    explicit Brisko(const char* provider = FAKE_PROGRAM_SO, const char* timeoutMs = nullptr,
                    const char* library = BRISKO_SO) {
        Set(kProviderVariable, provider);
        Set(kTimeoutVariable, timeoutMs);
        m_handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
        if (!m_handle) {
            ADD_FAILURE() << dlerror();
            return;
        }
        Bind(ElavonDoTransaction, "ElavonDoTransaction");
        Bind(ElavonGetLastTransactionData, "ElavonGetLastTransactionData");
        Bind(ElavonDoSettlement, "ElavonDoSettlement");
        Bind(ElavonGetPEDState, "ElavonGetPEDState");
        Bind(ElavonSetTerminalIPAddress, "ElavonSetTerminalIPAddress");
        Bind(ElavonSetSSLEnablement, "ElavonSetSSLEnablement");
        Bind(ElavonWaitTerminalEvent, "ElavonWaitTerminalEvent");
        Bind(ElavonGetTerminalEventServerState, "ElavonGetTerminalEventServerState");
        Bind(PosTerminal_Init, "PosTerminal_Init");
        Bind(PosTerminal_StartTransaction, "PosTerminal_StartTransaction");
        Bind(PosTerminal_GetStatus, "PosTerminal_GetStatus");
        Bind(PosTerminal_YieldPrinter, "PosTerminal_YieldPrinter");
        Bind(PosTerminal_Minimize, "PosTerminal_Minimize");
        Bind(PosTerminal_Close, "PosTerminal_Close");
    }
    ~Brisko() { Unload(); }
    Brisko(const Brisko&) = delete;
    Brisko& operator=(const Brisko&) = delete;

    bool Loaded() const { return m_handle != nullptr; }
    // Unloads the library now (its application object goes).
    void Unload() {
        if (m_handle) dlclose(m_handle);
        m_handle = nullptr;
    }

    decltype(&::ElavonDoTransaction) ElavonDoTransaction = nullptr;
    decltype(&::ElavonGetLastTransactionData) ElavonGetLastTransactionData = nullptr;
    decltype(&::ElavonDoSettlement) ElavonDoSettlement = nullptr;
    decltype(&::ElavonGetPEDState) ElavonGetPEDState = nullptr;
    decltype(&::ElavonSetTerminalIPAddress) ElavonSetTerminalIPAddress = nullptr;
    decltype(&::ElavonSetSSLEnablement) ElavonSetSSLEnablement = nullptr;
    decltype(&::ElavonWaitTerminalEvent) ElavonWaitTerminalEvent = nullptr;
    decltype(&::ElavonGetTerminalEventServerState) ElavonGetTerminalEventServerState = nullptr;
    decltype(&::PosTerminal_Init) PosTerminal_Init = nullptr;
    decltype(&::PosTerminal_StartTransaction) PosTerminal_StartTransaction = nullptr;
    decltype(&::PosTerminal_GetStatus) PosTerminal_GetStatus = nullptr;
    decltype(&::PosTerminal_YieldPrinter) PosTerminal_YieldPrinter = nullptr;
    decltype(&::PosTerminal_Minimize) PosTerminal_Minimize = nullptr;
    decltype(&::PosTerminal_Close) PosTerminal_Close = nullptr;

private:
    static void Set(const char* name, const char* value) {
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    template <class F>
    void Bind(F*& function, const char* name) {
        function = reinterpret_cast<F*>(dlsym(m_handle, name));
        if (!function) ADD_FAILURE() << "missing export " << name;
    }

    void* m_handle = nullptr;
};

// A record whose bytes are all 0xA5 but the amount, so that every byte the library writes shows.
// Its fields are read by value (int{t.nFlags}): the record is byte-packed, a reference would be
// misaligned.
inline PosTerminalTransaction PatternedRecord(double amount) {
    PosTerminalTransaction t;
    std::memset(&t, 0xA5, sizeof t);
    t.dAmount = amount;
    return t;
}

// The message field as the library leaves it: the text, NUL to the end of the field.
inline void WriteMessage(PosTerminalTransaction& t, const std::string& text) {
    std::memset(t.szMessage, 0, sizeof t.szMessage);
    std::memcpy(t.szMessage, text.data(), std::min(text.size(), sizeof t.szMessage - 1));
}

// Byte-for-byte comparison that names the offsets that differ.
inline ::testing::AssertionResult SameBytes(const PosTerminalTransaction& actual,
                                            const PosTerminalTransaction& expected) {
    const auto* a = reinterpret_cast<const unsigned char*>(&actual);
    const auto* e = reinterpret_cast<const unsigned char*>(&expected);
    std::string differences;
    int count = 0;
    for (std::size_t i = 0; i < sizeof(PosTerminalTransaction); ++i) {
        if (a[i] == e[i]) continue;
        if (++count <= 8)
            differences += " [" + std::to_string(i) + "] " + std::to_string(a[i]) + " not " + std::to_string(e[i]);
    }
    if (count == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << count << " bytes differ:" << differences;
}
