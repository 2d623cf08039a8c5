// libquorra's non-fiscal documents through its exports, against the simulated Dravo printer on each
// command set: the newer set on models 69 (KV-47) and 50 (KV-64), the older set on model 31.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "quorra_library.h"
#include "sim/dravo/dravo_simulator.h"

namespace {

int Count(const std::vector<std::string>& trace, const std::string& what) {
    return static_cast<int>(std::count(trace.begin(), trace.end(), what));
}

std::vector<std::string> FieldsOf(const sim::DravoSimulator& printer, const std::string& mnemonic) {
    std::vector<std::string> out;
    for (const auto& f : printer.Frames())
        if (f.kind == sim::DravoFrame::Kind::Command && f.mnemonic == mnemonic)
            out.emplace_back(f.fields.begin(), f.fields.end());
    return out;
}

// A printer of the model on TCP with a session started on it.
class Printer {
public:
    explicit Printer(int model) : printer(model) {
        std::string error;
        ok = printer.StartOnTcp(error);
        ok = ok && q.qvStart4("test", ("127.0.0.1:" + std::to_string(printer.TcpPort())).c_str()) == 0;
        printer.ClearFrames();
    }
    std::vector<std::string> Lines() const { return FieldsOf(printer, "Z"); }

    sim::DravoSimulator printer;
    QuorraLibrary q{QUORRA_QUICK_SO};
    bool ok = false;
};

const int kModels[] = {69, 50, 31};

TEST(QuorraDocument, RawFormLines) {
    Printer p(69);
    ASSERT_TRUE(p.ok);
    auto& q = p.q;
    ASSERT_EQ(q.qvPrNonFiscalPrintout("1001", "abc"), 0) << q.qvError();
    EXPECT_EQ(p.printer.Trace().front(), "+0a") << "the document is prepared first";
    ASSERT_EQ(q.qvPrNonFiscalPrintout("1011", "x"), 0) << q.qvError();
    ASSERT_EQ(q.qvPrNonFiscalPrintout("N", nullptr), 0) << q.qvError();
    EXPECT_EQ(p.Lines(), (std::vector<std::string>{"1001abc", "1011x"}));
    EXPECT_EQ(Count(p.printer.Trace(), "N"), 1);
    EXPECT_FALSE(p.printer.PrintoutOpen());
    // A line outside a form: the printer's refusal, mapped.
    EXPECT_EQ(q.qvPrNonFiscalPrintout("1011", "x"), -2);
    EXPECT_NE(q.qvError(), 0);
    struct Case {
        const char* code;
        std::string text;
    };
    for (const Case& c :
         {Case{"100", "x"}, Case{nullptr, "x"}, Case{"10011", "x"}, Case{"1001", std::string(101, 'a')}}) {
        p.printer.ClearFrames();
        EXPECT_EQ(q.qvPrNonFiscalPrintout(c.code, c.text.c_str()), -2);
        EXPECT_EQ(q.qvError(), 771);
        EXPECT_TRUE(p.printer.Trace().empty());
    }
}

TEST(QuorraDocument, VoidClosesAFormTheInterruptedPrintoutLeftOpen) {
    for (const int model : kModels) {
        SCOPED_TRACE(model);
        Printer p(model);
        ASSERT_TRUE(p.ok);
        ASSERT_EQ(p.q.qvPrNonFiscalPrintout("0801", ""), 0);
        p.printer.ClearFrames();
        ASSERT_EQ(p.q.qvPrVoid(), 0) << p.q.qvError();
        EXPECT_EQ(p.Lines(), std::vector<std::string>{"00FF"});
        EXPECT_FALSE(p.printer.PrintoutOpen());
        p.printer.ClearFrames();
        ASSERT_EQ(p.q.qvPrVoid(), 0);
        EXPECT_TRUE(p.Lines().empty()) << "nothing open, nothing sent";
    }
}

}  // namespace
