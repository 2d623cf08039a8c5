// Helpers of the Elzab tests: a printer played from a script of exchanges on a pseudo-terminal, and
// CFp600 opened on it. Pauses pass at once on the shared test clock.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/chr_arr.h"
#include "printers/elzab/elzab_mera.h"
#include "printers/elzab/fp600.h"
#include "tests/support/link_fixture.h"
#include "tests/support/progress_recorder.h"
#include "tests/support/pty_peer.h"
#include "tests/support/scripted_elzab.h"
#include "tests/support/test_clock.h"

namespace elzab_test {

inline std::string Text(const CChrArr& s) {
    return std::string(reinterpret_cast<const char*>(s.GetData()), static_cast<std::size_t>(s.GetLength()));
}

inline CChrArr Chr(const std::string& s) {
    CChrArr c;
    c.SetSize(static_cast<int>(s.size()));
    for (std::size_t i = 0; i < s.size(); ++i) c.GetData()[i] = static_cast<unsigned char>(s[i]);
    return c;
}

// A protocol object (CFp600 or CElzabMera) on a pseudo-terminal with the scripted printer behind
// it, opened as model 0.
template <class Protocol>
class ScriptedElzabTestOf : public ::testing::Test {
protected:
    explicit ScriptedElzabTestOf(int comPort) : link(comPort) {}
    void SetUp() override {
        serial.SetProgressFn(&ProgressRecorder::Callback);
        link.Serve(printer);
        link.Wire(fp);
        ASSERT_EQ(fp.Open(link.ComPort(), 0), 1);
    }
    void TearDown() override { peer.SetResponder(nullptr); }

    // Takes the open port over as another model.
    void Model(int model) { ASSERT_EQ(fp.Attach(link.ComPort(), model), 1); }

    // Everything the host sent since the test began, once at least `bytes` have arrived.
    std::string Received(std::size_t bytes) {
        EXPECT_TRUE(peer.WaitReceived(bytes));
        const Bytes got = peer.Received();
        return std::string(got.begin(), got.end());
    }

    ScopedInstantPauses clock;
    ScriptedElzab printer;  // outlives the peer that feeds it
    LinkOnPty link;
    PtyPeer& peer = link.peer;
    COstrel& serial = link.serial;
    Protocol fp;
    ProgressRecorder notices;
};

using ScriptedElzabTest = ScriptedElzabTestOf<CFp600>;

}  // namespace elzab_test
