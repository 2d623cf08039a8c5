/*
 * Builds the server side of the R_Norrat interface. MakeRNorratInterface fills a ServerInterface
 * with the interface identity, an access check and one stub per procedure, and Stubs creates those
 * stubs in operation-number order. Each stub reads its arguments with the wire readers and answers
 * bad stub data if any read failed. Otherwise it calls one RNorratHandler method through Guarded,
 * so an exception becomes result 0 or a null text, and then writes any [out] records followed by
 * the result. Every stub lambda holds its own shared_ptr to the one handler, so the handler lives
 * as long as the procedure table does.
 */
#include "remote/rnorrat/rnorrat_interface.h"

#include <cstring>
#include <exception>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/rpc/status.h"
#include "remote/rnorrat/rnorrat_wire.h"

namespace dl::remote {

namespace {

using dl::rpc::CallInfo;
using dl::rpc::NdrReader;
using dl::rpc::NdrWriter;
using dl::rpc::Procedure;

// A caller record is built afresh for every handler call. user stays empty when the call has no
// security context, but authLevel is copied either way.
RNorratCaller CallerOf(const CallInfo& call) {
    RNorratCaller caller;
    if (call.security) caller.user = call.security->ClientName();
    caller.authLevel = call.authLevel;
    return caller;
}

// Runs a handler method; a method that throws counts as a failed call.
template <class Result, class Fn>
Result Guarded(Result failed, Fn&& fn) {
    // failed is what the stub encodes when fn throws: 0 for the numeric procedures, or an empty
    // optional (sent as a null pointer) for the text ones. Every exception type is caught, so
    // nothing a handler throws leaves a stub.
    try {
        return fn();
    } catch (...) {
        return failed;
    }
}

// A string result: a unique pointer to a conformant varying string, cut at an embedded NUL (the
// client reads a C string).
void WriteText(NdrWriter& out, const std::optional<std::string>& text) {
    // The pointer flag goes out first, and the string body follows only when there is a text, so
    // nullopt encodes as a bare null pointer. Reading c_str() through a string_view stops at the
    // first NUL, so the text "ab", NUL, "cd" reaches the client as "ab".
    out.WriteUniquePointer(text.has_value());
    if (text) out.WriteString(std::string_view(text->c_str()));
}

// The article count handed to the library: never more than the one entry received. The comparison
// is unsigned, so a negative count is clipped too.
int ClipPluCount(std::int32_t count) { return static_cast<std::uint32_t>(count) > 1 ? 1 : count; }

class Stubs {
public:
    explicit Stubs(std::shared_ptr<RNorratHandler> handler) : m_handler(std::move(handler)) {}

    // Entries are pushed in the order of the operation numbers their comments give, 0 through 26,
    // which is 27 entries, the number kRNorratProcedureCount states.
    std::vector<Procedure> Procedures() const {
        // Each lambda copies this shared_ptr, so the handler stays alive for as long as the
        // returned procedures are kept, even after this Stubs object is gone.
        auto h = m_handler;
        std::vector<Procedure> p;
        // 0 R_Announce: the module text.
        p.push_back([h](const CallInfo& call, NdrReader& in, NdrWriter&) -> std::uint32_t {
            const std::string module = in.ReadString();
            if (!in.Ok()) return dl::rpc::fault::kBadStubData;
            // R_Announce has no result, so Guarded only swallows a throw here. The stub answers
            // success with nothing written either way.
            Guarded(0, [&] {
                h->R_Announce(CallerOf(call), module);
                return 0;
            });
            return 0;
        });
        // 1 R_StopServer.
        p.push_back([h](const CallInfo& call, NdrReader&, NdrWriter&) -> std::uint32_t {
            // There are no arguments to read and nothing to write, so this call answers success
            // whether the handler returned or threw.
            Guarded(0, [&] {
                h->R_StopServer(CallerOf(call));
                return 0;
            });
            return 0;
        });
        // 2 R_FPrnOpenBill: configuration, lines[count], count, header.
        p.push_back([h](const CallInfo& call, NdrReader& in, NdrWriter& out) -> std::uint32_t {
            FPrnConfig config;
            FPrnBillHeader header;
            // The reads follow the wire order: configuration, then the conformant line array and
            // its count (ReadLines takes both), then the header. Reordering them would decode
            // every later argument from the wrong bytes.
            wire::Read(in, config);
            const auto lines = wire::ReadLines(in, RNorratHandler::kMaxLines);
            wire::Read(in, header);
            // Ok is checked once, after the last read. A short request, or a count that disagrees
            // with its array, stops here before the handler is called.
            if (!in.Ok()) return dl::rpc::fault::kBadStubData;
            out.WriteI32(Guarded(0, [&] { return h->R_FPrnOpenBill(CallerOf(call), config, lines, header); }));
            return 0;
        });
        // 3 R_FPrnEndBill: configuration, totals, footer.
        p.push_back([h](const CallInfo& call, NdrReader& in, NdrWriter& out) -> std::uint32_t {
            FPrnConfig config;
            FPrnBillTotals totals;
            FPrnBillFooter footer;
            wire::Read(in, config);
            wire::Read(in, totals);
            wire::Read(in, footer);
            if (!in.Ok()) return dl::rpc::fault::kBadStubData;
            out.WriteI32(Guarded(0, [&] { return h->R_FPrnEndBill(CallerOf(call), config, totals, footer); }));
            return 0;
        });
        // 4-7: the configuration alone.
        p.push_back(ConfigOnly(&RNorratHandler::R_FPrnCancelBill));
        p.push_back(ConfigOnly(&RNorratHandler::R_FPrnOpenDrawer));
        p.push_back(ConfigOnly(&RNorratHandler::R_FPrnIsDone));
        p.push_back(ConfigOnly(&RNorratHandler::R_FPrnBreakJob));
        // 8 R_FPrnError, 9 R_FPrnErrMsg.
        p.push_back(NoArguments(&RNorratHandler::R_FPrnError));
        p.push_back(TextResult(&RNorratHandler::R_FPrnErrMsg));
        // 10 R_FPrnReport: configuration, report request.
        p.push_back(ConfigAndRecord<FPrnReportRequest>(&RNorratHandler::R_FPrnReport));
        // 11 R_FPrnReadStatus: configuration; [out] status, [out] rates.
        p.push_back(StatusRead(&RNorratHandler::R_FPrnReadStatus));
        // 12 R_FPrnPrintItem: configuration, one line.
        p.push_back(ConfigAndRecord<FPrnItem>(&RNorratHandler::R_FPrnPrintItem));
        // 13 R_FPrnPrintBill: configuration, lines[count], count, header, totals, footer.
        p.push_back([h](const CallInfo& call, NdrReader& in, NdrWriter& out) -> std::uint32_t {
            FPrnConfig config;
            FPrnBillHeader header;
            FPrnBillTotals totals;
            FPrnBillFooter footer;
            wire::Read(in, config);
            // Lines beyond kMaxLines are dropped inside ReadLines, yet all of the array's bytes
            // are consumed. A valid 300-line array therefore gives a span of 250, and header,
            // totals and footer still decode from the right offset.
            const auto lines = wire::ReadLines(in, RNorratHandler::kMaxLines);
            wire::Read(in, header);
            wire::Read(in, totals);
            wire::Read(in, footer);
            if (!in.Ok()) return dl::rpc::fault::kBadStubData;
            out.WriteI32(
                Guarded(0, [&] { return h->R_FPrnPrintBill(CallerOf(call), config, lines, header, totals, footer); }));
            return 0;
        });
        // 14 R_FPrnCheckPLU: configuration, one article entry, count.
        p.push_back([h](const CallInfo& call, NdrReader& in, NdrWriter& out) -> std::uint32_t {
            FPrnConfig config;
            FPrnPlu entry;
            wire::Read(in, config);
            wire::Read(in, entry);
            // The count follows the entry on the wire and is clipped only when it is handed over:
            // 0 stays 0, 1 stays 1, and both 5 and -1 become 1.
            const std::int32_t count = in.ReadI32();
            if (!in.Ok()) return dl::rpc::fault::kBadStubData;
            out.WriteI32(
                Guarded(0, [&] { return h->R_FPrnCheckPLU(CallerOf(call), config, entry, ClipPluCount(count)); }));
            return 0;
        });
        // 15 R_FPrnPrintNoFisc: configuration, non-fiscal request.
        p.push_back(ConfigAndRecord<FPrnNoFiscRequest>(&RNorratHandler::R_FPrnPrintNoFisc));
        // 16 R_FPrnToDo: configuration, operation.
        p.push_back([h](const CallInfo& call, NdrReader& in, NdrWriter& out) -> std::uint32_t {
            FPrnConfig config;
            wire::Read(in, config);
            const std::int32_t operation = in.ReadI32();
            if (!in.Ok()) return dl::rpc::fault::kBadStubData;
            out.WriteI32(Guarded(0, [&] { return h->R_FPrnToDo(CallerOf(call), config, operation); }));
            return 0;
        });
        // 17 R_FPrnPgm: configuration, operation, programming data.
        p.push_back([h](const CallInfo& call, NdrReader& in, NdrWriter& out) -> std::uint32_t {
            FPrnConfig config;
            FPrnPgmData data;
            wire::Read(in, config);
            // The operation number sits between the configuration and the programming data on the
            // wire, so it must be read at this point.
            const std::int32_t operation = in.ReadI32();
            wire::Read(in, data);
            if (!in.Ok()) return dl::rpc::fault::kBadStubData;
            out.WriteI32(Guarded(0, [&] { return h->R_FPrnPgm(CallerOf(call), config, operation, data); }));
            return 0;
        });
        // 18 R_FPrnReadVAT: configuration; [out] rates.
        p.push_back([h](const CallInfo& call, NdrReader& in, NdrWriter& out) -> std::uint32_t {
            FPrnConfig config;
            wire::Read(in, config);
            if (!in.Ok()) return dl::rpc::fault::kBadStubData;
            FPrnVatRates rates{};
            const int result = Guarded(0, [&] {
                // The inner catch clears rates before rethrowing, so a handler that throws part
                // way through filling it sends back all zeros. Guarded then turns the rethrown
                // exception into result 0.
                try {
                    return h->R_FPrnReadVAT(CallerOf(call), config, rates);
                } catch (...) {
                    rates = {};
                    throw;
                }
            });
            // The [out] record is written before the result, and it goes back even when the result
            // is 0.
            wire::Write(out, rates);
            out.WriteI32(result);
            return 0;
        });
        // 19 R_EftDoTransaction: configuration, card-transaction request.
        p.push_back(ConfigAndRecord<FPrnNoFiscRequest>(&RNorratHandler::R_EftDoTransaction));
        // 20 R_EftGetTransactionResponse: index.
        p.push_back([h](const CallInfo& call, NdrReader& in, NdrWriter& out) -> std::uint32_t {
            // Only a read failure is checked here; the index reaches the handler unchanged.
            const std::int32_t index = in.ReadI32();
            if (!in.Ok()) return dl::rpc::fault::kBadStubData;
            WriteText(out, Guarded(std::optional<std::string>(),
                                   [&] { return h->R_EftGetTransactionResponse(CallerOf(call), index); }));
            return 0;
        });
        // 21-26.
        p.push_back(ConfigOnly(&RNorratHandler::R_EftIsDone));
        p.push_back(ConfigOnly(&RNorratHandler::R_EftBreakJob));
        p.push_back(NoArguments(&RNorratHandler::R_EftError));
        p.push_back(TextResult(&RNorratHandler::R_EftErrMsg));
        p.push_back(ConfigAndRecord<FPrnReportRequest>(&RNorratHandler::R_EftReport));
        p.push_back(StatusRead(&RNorratHandler::R_EftReadStatus));
        return p;
    }

private:
    using ConfigMethod = int (RNorratHandler::*)(const RNorratCaller&, const FPrnConfig&);
    using IntMethod = int (RNorratHandler::*)(const RNorratCaller&);
    using TextMethod = std::optional<std::string> (RNorratHandler::*)(const RNorratCaller&);
    template <class Record>
    using RecordMethod = int (RNorratHandler::*)(const RNorratCaller&, const FPrnConfig&, const Record&);
    using StatusMethod = int (RNorratHandler::*)(const RNorratCaller&, const FPrnConfig&, FPrnStatus&, FPrnVatRates&);

    // Serves procedures 4 to 7, 21 and 22: it decodes the configuration, calls the method through
    // the member pointer and writes its int result.
    Procedure ConfigOnly(ConfigMethod method) const {
        return [h = m_handler, method](const CallInfo& call, NdrReader& in, NdrWriter& out) -> std::uint32_t {
            FPrnConfig config;
            wire::Read(in, config);
            if (!in.Ok()) return dl::rpc::fault::kBadStubData;
            out.WriteI32(Guarded(0, [&] { return ((*h).*method)(CallerOf(call), config); }));
            return 0;
        };
    }

    // Serves 8 and 23. The request has no arguments, so the reader is never touched and decoding
    // cannot fail.
    Procedure NoArguments(IntMethod method) const {
        return [h = m_handler, method](const CallInfo& call, NdrReader&, NdrWriter& out) -> std::uint32_t {
            out.WriteI32(Guarded(0, [&] { return ((*h).*method)(CallerOf(call)); }));
            return 0;
        };
    }

    // Serves 9 and 24. A throw and a nullopt result both reach the client as a null pointer.
    Procedure TextResult(TextMethod method) const {
        return [h = m_handler, method](const CallInfo& call, NdrReader&, NdrWriter& out) -> std::uint32_t {
            WriteText(out, Guarded(std::optional<std::string>(), [&] { return ((*h).*method)(CallerOf(call)); }));
            return 0;
        };
    }

    // Serves 10, 12, 15, 19 and 25: the configuration and then one record of type Record, read in
    // that order.
    template <class Record>
    Procedure ConfigAndRecord(RecordMethod<Record> method) const {
        return [h = m_handler, method](const CallInfo& call, NdrReader& in, NdrWriter& out) -> std::uint32_t {
            FPrnConfig config;
            Record record;
            wire::Read(in, config);
            wire::Read(in, record);
            if (!in.Ok()) return dl::rpc::fault::kBadStubData;
            out.WriteI32(Guarded(0, [&] { return ((*h).*method)(CallerOf(call), config, record); }));
            return 0;
        };
    }

    Procedure StatusRead(StatusMethod method) const {
        return [h = m_handler, method](const CallInfo& call, NdrReader& in, NdrWriter& out) -> std::uint32_t {
            FPrnConfig config;
            wire::Read(in, config);
            if (!in.Ok()) return dl::rpc::fault::kBadStubData;
            // status and rates are value-initialized, so any field the handler leaves unset goes
            // back as zero.
            FPrnStatus status{};
            FPrnVatRates rates{};
            const int result = Guarded(0, [&] {
                try {
                    return ((*h).*method)(CallerOf(call), config, status, rates);
                } catch (...) {
                    status = {};  // nothing half-written goes back
                    rates = {};
                    throw;
                }
            });
            // Status goes first, then rates, then the result: the [out] arguments in declaration
            // order, followed by the return value.
            wire::Write(out, status);
            wire::Write(out, rates);
            out.WriteI32(result);
            return 0;
        };
    }

    std::shared_ptr<RNorratHandler> m_handler;
};

}  // namespace

dl::rpc::SyntaxId RNorratInterfaceId() { return {*dl::rpc::Uuid::Parse("906b0ce0-c70b-1067-b317-00dd010662da"), 1, 0}; }

dl::rpc::ServerInterface MakeRNorratInterface(std::shared_ptr<RNorratHandler> handler, dl::rpc::AuthLevel minLevel) {
    dl::rpc::ServerInterface iface;
    iface.id = RNorratInterfaceId();
    iface.procedures = Stubs(std::move(handler)).Procedures();
    // A minLevel below Connect, such as None, is raised to Connect; a level at or above Connect is
    // kept as given.
    iface.minAuthLevel = minLevel < dl::rpc::AuthLevel::Connect ? dl::rpc::AuthLevel::Connect : minLevel;
    // The level check above already turns away connections without authentication; the stubs do not
    // rely on it alone.
    iface.accessCheck = [](const CallInfo& call) {
        // All three conditions must hold: a security context, a nonzero authentication type and at
        // least the Connect level. A call that lacks any one of them is refused.
        return call.security != nullptr && call.authType != 0 && call.authLevel >= dl::rpc::AuthLevel::Connect;
    };
    return iface;
}

}  // namespace dl::remote
