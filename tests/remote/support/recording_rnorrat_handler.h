// An RNorratHandler for tests: it records every call with the records it received and answers with
// what the test scripted (one result for every procedure, one text, the out records to hand back).
#pragma once

#include <cstring>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "remote/rnorrat/rnorrat_handler.h"

namespace rnorrattest {

// One record per handler call. Start fills the procedure name, the caller and, for procedures that
// take one, the config. The handler then copies in only the arguments of that procedure, so every
// other field keeps its value-initialized default.
struct RecordedCall {
    std::string procedure;  // "R_FPrnOpenBill", ...
    dl::remote::RNorratCaller caller;
    std::string module;
    FPrnConfig config{};
    std::vector<FPrnItem> lines;  // the lines of R_FPrnOpenBill / R_FPrnPrintBill, the item of R_FPrnPrintItem
    FPrnBillHeader header{};
    FPrnBillTotals totals{};
    FPrnBillFooter footer{};
    FPrnReportRequest report{};
    FPrnPlu plu{};
    FPrnNoFiscRequest noFisc{};
    FPrnPgmData pgm{};
    int count = 0;      // R_FPrnCheckPLU
    int operation = 0;  // R_FPrnToDo, R_FPrnPgm
    int index = 0;      // R_EftGetTransactionResponse
    // Set only by FinishStatus: true when the out records the caller passed were all zero bytes on
    // entry (for R_FPrnReadVAT only the rates are checked). Every other procedure leaves it true.
    bool outRecordsZeroed = true;
};

// Calls may arrive on other threads, so m_calls is guarded by m_mutex. The script fields below are
// read without that lock and must be set before the first call.
class RecordingRNorratHandler : public dl::remote::RNorratHandler {
public:
    // The script, set before the calls.
    int result = 1;
    // Returned by the procedures that end in FinishText (the ErrMsg ones and
    // R_EftGetTransactionResponse). Setting it to std::nullopt scripts an answer with no text.
    std::optional<std::string> text = std::string("OK");
    // Copied into the caller's out records by FinishStatus, together with rates.
    FPrnStatus status{};
    FPrnVatRates rates{};
    // When true, every procedure still records its call and then throws std::runtime_error instead
    // of answering. For the status reads, the out records have already been overwritten at that
    // point.
    bool throwing = false;

    // Returns a copy taken under the lock, so a test can inspect it while handler threads are
    // still appending.
    std::vector<RecordedCall> Calls() const {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }
    std::size_t CallCount() const {
        std::lock_guard lock(m_mutex);
        return m_calls.size();
    }

    // Returns nothing, so the scripted result is dropped, but throwing still makes this call throw
    // after it is recorded.
    void R_Announce(const dl::remote::RNorratCaller& caller, std::string_view module) override {
        RecordedCall c = Start("R_Announce", caller);
        c.module = std::string(module);
        Finish(std::move(c));
    }
    // No config argument, so the record keeps a default FPrnConfig.
    void R_StopServer(const dl::remote::RNorratCaller& caller) override { Finish(Start("R_StopServer", caller)); }
    int R_FPrnOpenBill(const dl::remote::RNorratCaller& caller, const FPrnConfig& config,
                       std::span<const FPrnItem> lines, const FPrnBillHeader& header) override {
        RecordedCall c = Start("R_FPrnOpenBill", caller, &config);
        // The span only views the caller's storage for the duration of the call, so the lines are
        // copied into the record.
        c.lines.assign(lines.begin(), lines.end());
        c.header = header;
        return Finish(std::move(c));
    }
    int R_FPrnEndBill(const dl::remote::RNorratCaller& caller, const FPrnConfig& config, const FPrnBillTotals& totals,
                      const FPrnBillFooter& footer) override {
        RecordedCall c = Start("R_FPrnEndBill", caller, &config);
        c.totals = totals;
        c.footer = footer;
        return Finish(std::move(c));
    }
    int R_FPrnCancelBill(const dl::remote::RNorratCaller& caller, const FPrnConfig& config) override {
        return Finish(Start("R_FPrnCancelBill", caller, &config));
    }
    int R_FPrnOpenDrawer(const dl::remote::RNorratCaller& caller, const FPrnConfig& config) override {
        return Finish(Start("R_FPrnOpenDrawer", caller, &config));
    }
    int R_FPrnIsDone(const dl::remote::RNorratCaller& caller, const FPrnConfig& config) override {
        return Finish(Start("R_FPrnIsDone", caller, &config));
    }
    int R_FPrnBreakJob(const dl::remote::RNorratCaller& caller, const FPrnConfig& config) override {
        return Finish(Start("R_FPrnBreakJob", caller, &config));
    }
    int R_FPrnError(const dl::remote::RNorratCaller& caller) override { return Finish(Start("R_FPrnError", caller)); }
    std::optional<std::string> R_FPrnErrMsg(const dl::remote::RNorratCaller& caller) override {
        return FinishText(Start("R_FPrnErrMsg", caller));
    }
    int R_FPrnReport(const dl::remote::RNorratCaller& caller, const FPrnConfig& config,
                     const FPrnReportRequest& request) override {
        RecordedCall c = Start("R_FPrnReport", caller, &config);
        c.report = request;
        return Finish(std::move(c));
    }
    int R_FPrnReadStatus(const dl::remote::RNorratCaller& caller, const FPrnConfig& config, FPrnStatus& outStatus,
                         FPrnVatRates& outRates) override {
        // Passes both out records, so both the zero check and the writes cover status and rates.
        return FinishStatus(Start("R_FPrnReadStatus", caller, &config), &outStatus, outRates);
    }
    int R_FPrnPrintItem(const dl::remote::RNorratCaller& caller, const FPrnConfig& config,
                        const FPrnItem& item) override {
        RecordedCall c = Start("R_FPrnPrintItem", caller, &config);
        // The single item goes into lines, so tests read it the same way as the lines of a bill.
        c.lines.push_back(item);
        return Finish(std::move(c));
    }
    int R_FPrnPrintBill(const dl::remote::RNorratCaller& caller, const FPrnConfig& config,
                        std::span<const FPrnItem> lines, const FPrnBillHeader& header, const FPrnBillTotals& totals,
                        const FPrnBillFooter& footer) override {
        RecordedCall c = Start("R_FPrnPrintBill", caller, &config);
        c.lines.assign(lines.begin(), lines.end());
        c.header = header;
        c.totals = totals;
        c.footer = footer;
        return Finish(std::move(c));
    }
    int R_FPrnCheckPLU(const dl::remote::RNorratCaller& caller, const FPrnConfig& config, const FPrnPlu& entry,
                       int count) override {
        RecordedCall c = Start("R_FPrnCheckPLU", caller, &config);
        c.plu = entry;
        c.count = count;
        return Finish(std::move(c));
    }
    int R_FPrnPrintNoFisc(const dl::remote::RNorratCaller& caller, const FPrnConfig& config,
                          const FPrnNoFiscRequest& request) override {
        RecordedCall c = Start("R_FPrnPrintNoFisc", caller, &config);
        c.noFisc = request;
        return Finish(std::move(c));
    }
    int R_FPrnToDo(const dl::remote::RNorratCaller& caller, const FPrnConfig& config, int operation) override {
        RecordedCall c = Start("R_FPrnToDo", caller, &config);
        c.operation = operation;
        return Finish(std::move(c));
    }
    int R_FPrnPgm(const dl::remote::RNorratCaller& caller, const FPrnConfig& config, int operation,
                  const FPrnPgmData& data) override {
        RecordedCall c = Start("R_FPrnPgm", caller, &config);
        c.operation = operation;
        c.pgm = data;
        return Finish(std::move(c));
    }
    int R_FPrnReadVAT(const dl::remote::RNorratCaller& caller, const FPrnConfig& config,
                      FPrnVatRates& outRates) override {
        // Passes nullptr for the status because this procedure has none; only the rates are
        // checked and overwritten.
        return FinishStatus(Start("R_FPrnReadVAT", caller, &config), nullptr, outRates);
    }
    int R_EftDoTransaction(const dl::remote::RNorratCaller& caller, const FPrnConfig& config,
                           const FPrnNoFiscRequest& request) override {
        RecordedCall c = Start("R_EftDoTransaction", caller, &config);
        c.noFisc = request;
        return Finish(std::move(c));
    }
    std::optional<std::string> R_EftGetTransactionResponse(const dl::remote::RNorratCaller& caller,
                                                           int index) override {
        // The index is recorded, but the answer is the same scripted text for every index.
        RecordedCall c = Start("R_EftGetTransactionResponse", caller);
        c.index = index;
        return FinishText(std::move(c));
    }
    int R_EftIsDone(const dl::remote::RNorratCaller& caller, const FPrnConfig& config) override {
        return Finish(Start("R_EftIsDone", caller, &config));
    }
    int R_EftBreakJob(const dl::remote::RNorratCaller& caller, const FPrnConfig& config) override {
        return Finish(Start("R_EftBreakJob", caller, &config));
    }
    int R_EftError(const dl::remote::RNorratCaller& caller) override { return Finish(Start("R_EftError", caller)); }
    std::optional<std::string> R_EftErrMsg(const dl::remote::RNorratCaller& caller) override {
        return FinishText(Start("R_EftErrMsg", caller));
    }
    int R_EftReport(const dl::remote::RNorratCaller& caller, const FPrnConfig& config,
                    const FPrnReportRequest& request) override {
        RecordedCall c = Start("R_EftReport", caller, &config);
        c.report = request;
        return Finish(std::move(c));
    }
    int R_EftReadStatus(const dl::remote::RNorratCaller& caller, const FPrnConfig& config, FPrnStatus& outStatus,
                        FPrnVatRates& outRates) override {
        return FinishStatus(Start("R_EftReadStatus", caller, &config), &outStatus, outRates);
    }

private:
    // Builds the record outside the lock; only Finish takes m_mutex. The config is copied only
    // when a pointer is given; procedures without a config pass none and keep the default.
    static RecordedCall Start(const char* procedure, const dl::remote::RNorratCaller& caller,
                              const FPrnConfig* config = nullptr) {
        RecordedCall c;
        c.procedure = procedure;
        c.caller = caller;
        if (config) c.config = *config;
        return c;
    }
    // The record is pushed before the throwing check, so a scripted failure still appears in Calls
    // and CallCount. Every procedure returns the same scripted result.
    int Finish(RecordedCall c) {
        std::lock_guard lock(m_mutex);
        m_calls.push_back(std::move(c));
        if (throwing) throw std::runtime_error("scripted failure");
        return result;
    }
    // If throwing is set, Finish throws and text is never returned.
    std::optional<std::string> FinishText(RecordedCall c) {
        Finish(std::move(c));
        return text;
    }
    // Compares the out records byte for byte with zero-initialized statics. For example, rates
    // that arrive with any nonzero byte make outRecordsZeroed false. The check must run before the
    // writes below, because those writes overwrite the out records.
    int FinishStatus(RecordedCall c, FPrnStatus* outStatus, FPrnVatRates& outRates) {
        static const FPrnStatus kZeroStatus{};
        static const FPrnVatRates kZeroRates{};
        c.outRecordsZeroed = std::memcmp(&outRates, &kZeroRates, sizeof outRates) == 0 &&
                             (!outStatus || std::memcmp(outStatus, &kZeroStatus, sizeof *outStatus) == 0);
        // Written before a scripted failure, so that the stub has to drop them.
        if (outStatus) *outStatus = status;
        // The rates are written for both status reads and for R_FPrnReadVAT.
        outRates = rates;
        return Finish(std::move(c));
    }

    // Mutable so that the const Calls and CallCount can still lock it.
    mutable std::mutex m_mutex;
    std::vector<RecordedCall> m_calls;
};

}  // namespace rnorrattest
