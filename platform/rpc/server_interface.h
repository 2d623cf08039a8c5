// An interface as a server registers it: its identifier and version, and one procedure per operation
// number. A procedure reads its [in] arguments from the request's stub data and writes its [out]
// arguments and result; it runs on one of the server's call threads.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "platform/rpc/ndr_reader.h"
#include "platform/rpc/ndr_writer.h"
#include "platform/rpc/security_provider.h"
#include "platform/rpc/uuid.h"

namespace dl::rpc {

// What a procedure and the access check learn about the call.
struct CallInfo {
    std::uint16_t opnum = 0;
    std::optional<Uuid> object;             // when the request carried an object UUID
    AuthLevel authLevel = AuthLevel::None;  // None on a connection without authentication
    std::uint8_t authType = 0;              // 0 without authentication
    SecurityContext* security = nullptr;    // the connection's context, valid during the call
};

// Returns 0 to send the response written to out, or a fault status. A procedure reads all of its
// arguments, then returns fault::kBadStubData if in.Ok() is false, before acting on any of them: that
// fault goes out marked "did not execute". The runtime sends the same fault when a procedure returns 0
// although its reader failed, and fault::kUnspecified when it throws.
using Procedure = std::function<std::uint32_t(const CallInfo& call, NdrReader& in, NdrWriter& out)>;

struct ServerInterface {
    // A client binding version major.minor is served when the major versions are equal and the
    // client's minor is not above the registered one.
    SyntaxId id;
    std::vector<Procedure> procedures;  // by operation number; an empty slot is out of range
    // Asked before every call; false refuses it with access denied (5). Empty: every call is admitted.
    std::function<bool(const CallInfo&)> accessCheck;
    // The lowest authentication level of the calls served: a call at a lower level, or on a connection
    // without authentication when this is above None, is refused with access denied (5) before the
    // access check and the procedure. None: calls without authentication are served too.
    AuthLevel minAuthLevel = AuthLevel::None;
};

}  // namespace dl::rpc
