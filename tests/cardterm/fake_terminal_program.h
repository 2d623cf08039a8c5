// FakeTerminalProgram: an automation provider that stands in for the outside terminal program in
// tests. It serves every ProgID, answers each member from a script, writes every creation, call
// (with its arguments) and destruction to a log, and fails on demand: creation refused, a call
// that fails, a creation or call that does not return until the test lets it.
//
// It is a shared library of its own: libbrisko loads it through DL_AUTOMATION_PROVIDER, and the
// test links it to reach this control interface (both see the one loaded instance).
//
// Log lines ('#n' is the n-th object created since Reset):
//   create <ProgID> #n | create <ProgID> refused | create <ProgID> hangs
//   #n.call <dispid> (<args>) | #n.get <dispid> | #n.put <dispid> <value> | #n destroyed
// Values: "text", an integer, true/false, #n for an object of this provider, empty.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dl_abi.h"
#include "platform/automation/provider_abi.h"

struct FakeAnswer {
    enum class Kind { Value, Fail, Hang };
    Kind kind = Kind::Value;
    DlAutoType type = DL_AUTO_EMPTY;
    bool boolean = false;
    std::int32_t integer = 0;
    std::string text;  // UTF-8; for Fail the description
    std::int32_t failure = 0;

    static FakeAnswer Empty() { return {}; }
    static FakeAnswer Bool(bool b) {
        FakeAnswer a;
        a.type = DL_AUTO_BOOL;
        a.boolean = b;
        return a;
    }
    static FakeAnswer Int(std::int32_t i) {
        FakeAnswer a;
        a.type = DL_AUTO_INT;
        a.integer = i;
        return a;
    }
    static FakeAnswer Text(std::string t) {
        FakeAnswer a;
        a.type = DL_AUTO_TEXT;
        a.text = std::move(t);
        return a;
    }
    // A call that fails with code (DISP_E_EXCEPTION unless given).
    static FakeAnswer Fail(std::int32_t code = static_cast<std::int32_t>(0x80020009u), std::string description = {}) {
        FakeAnswer a;
        a.kind = Kind::Fail;
        a.failure = code;
        a.text = std::move(description);
        return a;
    }
    // A call that returns only after ReleaseHungCalls, and then fails.
    static FakeAnswer Hang() {
        FakeAnswer a;
        a.kind = Kind::Hang;
        return a;
    }
};

class DL_EXPORT FakeTerminalProgram {
public:
    // Forgets scripts, creation failures and the log, numbers objects from 1 again and lets hung
    // calls return. Live objects stay alive.
    static void Reset();
    // Creation of progId fails (refused) or does not return until ReleaseHungCalls (hangs).
    static void RefuseCreation(const std::string& progId);
    static void HangCreation(const std::string& progId);
    // Answers of the member dispid of objects of progId, one per call; the last one repeats.
    // Unscripted: methods answer true, gets answer empty, puts succeed.
    static void Script(const std::string& progId, std::int32_t dispid, std::vector<FakeAnswer> answers);

    static std::vector<std::string> Log();
    static void ClearLog();
    static int LiveObjects();
    // Blocks until exactly count objects are alive.
    static void WaitForLiveObjects(int count);
    // Blocks until no call is inside the provider.
    static void WaitUntilIdle();
    static void ReleaseHungCalls();

    static const DlAutoProvider* Provider();
};

extern "C" DL_EXPORT const DlAutoProvider* DlAutomationProvider(void);
