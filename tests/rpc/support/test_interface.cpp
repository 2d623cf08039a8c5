/*
 * Builds the server-side table for the test interface: one procedure per TestOp slot, plus an
 * access check that returns false for opnum kDenied. Each procedure is a lambda sharing the
 * caller's TestHooks and bumps hooks->calls on entry, so a test can tell whether the runtime
 * reached it. Each decodes its input with NdrReader and returns kBadStubData when the reader
 * reports failure after its reads. The layouts follow the IDL given in test_interface.h.
 */
#include "support/test_interface.h"

#include <array>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/rpc/status.h"

namespace rpctest {

using dl::rpc::CallInfo;
using dl::rpc::NdrReader;
using dl::rpc::NdrWriter;
namespace fault = dl::rpc::fault;

// Version 1.0, as in the IDL.
dl::rpc::SyntaxId TestInterfaceId() { return {*dl::rpc::Uuid::Parse(kTestInterfaceUuid), 1, 0}; }

dl::rpc::ServerInterface MakeTestInterface(std::shared_ptr<TestHooks> hooks) {
    dl::rpc::ServerInterface iface;
    iface.id = TestInterfaceId();
    // Sized to kTestOpCount so every opnum from 0 to 7 has a slot.
    iface.procedures.resize(kTestOpCount);
    iface.accessCheck = [](const CallInfo& call) { return call.opnum != kDenied; };

    iface.procedures[kAdd] = [hooks](const CallInfo&, NdrReader& in, NdrWriter& out) -> std::uint32_t {
        ++hooks->calls;
        const std::int32_t a = in.ReadI32();
        const std::int32_t b = in.ReadI32();
        if (!in.Ok()) return fault::kBadStubData;
        // Adds as unsigned so overflow wraps instead of being undefined: 0x7FFFFFFF + 1 comes back
        // as -2147483648.
        out.WriteI32(static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b)));
        return 0;
    };
    iface.procedures[kEcho] = [hooks](const CallInfo&, NdrReader& in, NdrWriter& out) -> std::uint32_t {
        ++hooks->calls;
        const std::int32_t n = in.ReadI32();
        const std::uint32_t count = in.ReadConformance(1, 1);
        // The conformance count must equal n; a mismatch fails the reader, so the call gets
        // kBadStubData.
        if (in.Ok() && count != static_cast<std::uint32_t>(n)) in.Fail();
        const auto data = in.ReadView(count);
        if (!in.Ok()) return fault::kBadStubData;
        // For data {1, 2, 3}, the answer carries back {3, 2, 1} and a sum of 6.
        std::vector<std::uint8_t> back(data.rbegin(), data.rend());
        std::uint32_t sum = 0;
        for (const auto b : data) sum += b;
        out.WriteI32(n);
        out.WriteConformance(count, 1);
        out.WriteBytes(back);
        out.WriteU32(sum);
        return 0;
    };
    iface.procedures[kGreet] = [hooks](const CallInfo&, NdrReader& in, NdrWriter& out) -> std::uint32_t {
        ++hooks->calls;
        const std::string name = in.ReadString();
        if (!in.Ok()) return fault::kBadStubData;
        // An empty name yields a null unique pointer and no string; the name "Ala" yields a
        // pointer and "Witaj, Ala".
        out.WriteUniquePointer(!name.empty());
        if (!name.empty()) out.WriteString("Witaj, " + name);
        return 0;
    };
    iface.procedures[kTotal] = [hooks](const CallInfo&, NdrReader& in, NdrWriter& out) -> std::uint32_t {
        ++hooks->calls;
        const std::int32_t count = in.ReadI32();
        const std::uint32_t max = in.ReadConformance(28, 8);
        // As in Echo, the conformance count must equal count, or the call fails as bad stub data.
        if (in.Ok() && max != static_cast<std::uint32_t>(count)) in.Fail();
        double total = 0;
        // Each record is aligned to 8 before its fields are read. The loop stops at the first
        // failed read, and only the amounts are summed; id and name are read past.
        for (std::uint32_t i = 0; i < max && in.Ok(); ++i) {
            in.Align(8);
            in.ReadI32();  // id
            total += in.ReadDouble();
            std::array<std::uint8_t, 12> name{};
            in.ReadBytes(name);
        }
        if (!in.Ok()) return fault::kBadStubData;
        out.WriteDouble(total);
        out.WriteI32(count);
        return 0;
    };
    iface.procedures[kDenied] = [hooks](const CallInfo&, NdrReader&, NdrWriter& out) -> std::uint32_t {
        ++hooks->calls;  // never reached: the access check refuses it
        out.WriteI32(1);
        return 0;
    };
    iface.procedures[kThrow] = [hooks](const CallInfo&, NdrReader&, NdrWriter&) -> std::uint32_t {
        // calls is counted before the throw, so a test can see that the procedure was entered.
        ++hooks->calls;
        throw std::runtime_error("procedure failed");
    };
    iface.procedures[kWhoAmI] = [hooks](const CallInfo& call, NdrReader&, NdrWriter& out) -> std::uint32_t {
        ++hooks->calls;
        std::array<std::uint8_t, 16> wire{};
        // Without an object UUID, the 16 bytes stay zero and hasObject is 0.
        if (call.object) call.object->ToWire(wire);
        out.WriteI32(call.object ? 1 : 0);
        out.WriteBytes(wire);
        // The trailing 0 is the procedure's long result.
        out.WriteI32(0);
        return 0;
    };
    iface.procedures[kHold] = [hooks](const CallInfo&, NdrReader&, NdrWriter& out) -> std::uint32_t {
        ++hooks->calls;
        // onHold is optional; a test that sets it runs its own code while this call is in
        // progress.
        if (hooks->onHold) hooks->onHold();
        out.WriteI32(1);
        return 0;
    };
    return iface;
}

}  // namespace rpctest
