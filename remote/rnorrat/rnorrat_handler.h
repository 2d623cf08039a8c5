// What serves the calls of the R_Norrat interface once their arguments are decoded.
//
// The stubs (rnorrat_interface.h) take each request apart, turn the wire records into the library's
// records field by field and call one method of a handler; they encode what it returns. A handler
// therefore sees only checked, converted data:
// - every text field of every record it receives ends in a NUL in its last byte, whatever the client
//   sent;
// - the FPrnConfig's pfnProgress is null (the client's callback slot means nothing here); a handler
//   that passes the record to a library puts its own progress function in a copy;
// - a line array holds at most kMaxLines lines: the client's count has already been checked against
//   the array it sent (a mismatch never reaches a handler) and clipped;
// - the one article entry of R_FPrnCheckPLU comes with a count of at most 1;
// - the [out] records arrive zeroed; what the handler leaves in them goes back to the client.
//
// Methods run on the RPC server's call threads, up to ten at once. A method may throw: the stub then
// answers as a failed call (result 0, null text) rather than faulting the client.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "fprn_records.h"
#include "platform/rpc/security_provider.h"

namespace dl::remote {

// Who made the call, for the activity log.
struct RNorratCaller {
    std::string user;  // DOMAIN\user as the client proved it (NTLM); empty when the runtime cannot tell
    dl::rpc::AuthLevel authLevel = dl::rpc::AuthLevel::None;
};

class RNorratHandler {
public:
    // The most lines one receipt call hands over; further lines of a longer array are dropped.
    static constexpr int kMaxLines = 250;

    virtual ~RNorratHandler() = default;

    // Procedures without a result.
    virtual void R_Announce(const RNorratCaller& caller, std::string_view module) = 0;  // 0
    virtual void R_StopServer(const RNorratCaller& caller) = 0;                         // 1

    // Printer procedures, by operation number; the result goes back to the client as an IDL long.
    virtual int R_FPrnOpenBill(const RNorratCaller& caller, const FPrnConfig& config,  // 2
                               std::span<const FPrnItem> lines, const FPrnBillHeader& header) = 0;
    virtual int R_FPrnEndBill(const RNorratCaller& caller, const FPrnConfig& config,  // 3
                              const FPrnBillTotals& totals, const FPrnBillFooter& footer) = 0;
    virtual int R_FPrnCancelBill(const RNorratCaller& caller, const FPrnConfig& config) = 0;  // 4
    virtual int R_FPrnOpenDrawer(const RNorratCaller& caller, const FPrnConfig& config) = 0;  // 5
    virtual int R_FPrnIsDone(const RNorratCaller& caller, const FPrnConfig& config) = 0;      // 6
    virtual int R_FPrnBreakJob(const RNorratCaller& caller, const FPrnConfig& config) = 0;    // 7
    virtual int R_FPrnError(const RNorratCaller& caller) = 0;                                 // 8
    // A text goes to the client as it is (Windows-1250 bytes); nullopt sends a null pointer.
    virtual std::optional<std::string> R_FPrnErrMsg(const RNorratCaller& caller) = 0;  // 9
    virtual int R_FPrnReport(const RNorratCaller& caller, const FPrnConfig& config,    // 10
                             const FPrnReportRequest& request) = 0;
    virtual int R_FPrnReadStatus(const RNorratCaller& caller, const FPrnConfig& config,  // 11
                                 FPrnStatus& status, FPrnVatRates& rates) = 0;
    virtual int R_FPrnPrintItem(const RNorratCaller& caller, const FPrnConfig& config,  // 12
                                const FPrnItem& item) = 0;
    virtual int R_FPrnPrintBill(const RNorratCaller& caller, const FPrnConfig& config,  // 13
                                std::span<const FPrnItem> lines, const FPrnBillHeader& header,
                                const FPrnBillTotals& totals, const FPrnBillFooter& footer) = 0;
    // count: the client's count clipped to the one entry received (0 or 1; a negative count counts as
    // a large one, so it becomes 1).
    virtual int R_FPrnCheckPLU(const RNorratCaller& caller, const FPrnConfig& config,  // 14
                               const FPrnPlu& entry, int count) = 0;
    virtual int R_FPrnPrintNoFisc(const RNorratCaller& caller, const FPrnConfig& config,  // 15
                                  const FPrnNoFiscRequest& request) = 0;
    virtual int R_FPrnToDo(const RNorratCaller& caller, const FPrnConfig& config, int operation) = 0;  // 16
    virtual int R_FPrnPgm(const RNorratCaller& caller, const FPrnConfig& config, int operation,        // 17
                          const FPrnPgmData& data) = 0;
    virtual int R_FPrnReadVAT(const RNorratCaller& caller, const FPrnConfig& config,  // 18
                              FPrnVatRates& rates) = 0;

    // Payment-terminal procedures.
    virtual int R_EftDoTransaction(const RNorratCaller& caller, const FPrnConfig& config,  // 19
                                   const FPrnNoFiscRequest& request) = 0;
    virtual std::optional<std::string> R_EftGetTransactionResponse(const RNorratCaller& caller,  // 20
                                                                   int index) = 0;
    virtual int R_EftIsDone(const RNorratCaller& caller, const FPrnConfig& config) = 0;    // 21
    virtual int R_EftBreakJob(const RNorratCaller& caller, const FPrnConfig& config) = 0;  // 22
    virtual int R_EftError(const RNorratCaller& caller) = 0;                               // 23
    virtual std::optional<std::string> R_EftErrMsg(const RNorratCaller& caller) = 0;       // 24
    virtual int R_EftReport(const RNorratCaller& caller, const FPrnConfig& config,         // 25
                            const FPrnReportRequest& request) = 0;
    virtual int R_EftReadStatus(const RNorratCaller& caller, const FPrnConfig& config,  // 26
                                FPrnStatus& status, FPrnVatRates& rates) = 0;
};

}  // namespace dl::remote
