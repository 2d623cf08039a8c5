// The terminal exports of a loaded libtendra or libnorrat under one set of names (libtendra names
// its own "Eft...", libnorrat "FPrn..."), bound by name as a host binds them, and a status callback
// that keeps what it was given.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "fprn_records.h"

// How many message boxes the test build of a library answered: it logs each one, ending " -> n".
inline std::size_t AnsweredBoxes(const std::string& log) {
    std::ifstream in(log, std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t n = 0;
    for (std::size_t at = 0; (at = all.find(" -> ", at)) != std::string::npos; at += 4) ++n;
    return n;
}

// An IPv4 address as a configuration's port field carries it, the first octet most significant
// (0 for a text that is no address).
inline int ConfigAddress(const std::string& address) {
    in_addr parsed{};
    if (inet_pton(AF_INET, address.c_str(), &parsed) != 1) return 0;
    return static_cast<int>(ntohl(parsed.s_addr));
}

// Starts a simulated terminal on the first loopback address 127.0.0.next, .next+1, ... up to .last
// that it can serve (another process may hold one); that address, or empty with start's error.
template <class Start>
std::string ServeOnNextLoopback(int& next, int last, Start&& start) {
    while (next <= last) {
        const std::string address = "127.0.0." + std::to_string(next++);
        if (start(address)) return address;
    }
    return {};
}

struct EftExports {
    EftExports(void* library, bool eftNames) : handle(library) {
        const std::string p = eftNames ? "Eft" : "FPrn";
        Bind(Create, p + "Create");
        Bind(ReadStatus, p + "ReadStatus");
        Bind(Report, p + "Report");
        Bind(IsDone, p + "IsDone");
        Bind(Error, p + "Error");
        Bind(ErrMsg, p + "ErrMsg");
        Bind(BreakJob, p + "BreakJob");
        Bind(DoTransaction, "EftDoTransaction");
        Bind(Response, "EftGetTransactionResponse");
    }
    template <class F>
    void Bind(F*& f, const std::string& name) {
        f = handle ? reinterpret_cast<F*>(dlsym(handle, name.c_str())) : nullptr;
        if (!f) ADD_FAILURE() << "missing export " << name;
    }
    // Polls until the job is done, as a host does: true when it ended within limit; one still
    // running then is broken off and waited for.
    bool WaitDone(std::chrono::seconds limit) const {
        const auto until = std::chrono::steady_clock::now() + limit;
        bool inTime = true;
        while (!IsDone()) {
            if (inTime && std::chrono::steady_clock::now() > until) {
                inTime = false;
                BreakJob();
            }
            std::this_thread::yield();
        }
        return inTime;
    }

    void* handle;
    int (*Create)(void*) = nullptr;
    int (*ReadStatus)(const FPrnConfig*, FPrnStatusFn) = nullptr;
    int (*Report)(const FPrnConfig*, const FPrnReportRequest*) = nullptr;
    int (*IsDone)() = nullptr;
    int (*Error)() = nullptr;
    const char* (*ErrMsg)() = nullptr;
    int (*BreakJob)() = nullptr;
    int (*DoTransaction)(const FPrnConfig*, const FPrnNoFiscRequest*) = nullptr;
    const char* (*Response)(int) = nullptr;
};

// What the last status read handed to its callback, and how often it was called.
inline FPrnStatus g_status;
inline FPrnVatRates g_rates;
inline int g_statusCalls = 0;
inline void OnStatus(FPrnStatus* status, FPrnVatRates* rates) {
    g_status = *status;
    g_rates = *rates;
    ++g_statusCalls;
}
