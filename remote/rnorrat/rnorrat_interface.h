// The R_Norrat interface on the RPC runtime: its identity and the stubs of its 27 procedures, which
// decode each request into the library's records, call an RNorratHandler and encode its answer.
//
//   server.RegisterInterface(dl::remote::MakeRNorratInterface(handler, minLevel));
//
// Only authenticated callers get through: a call without authentication, or below minLevel, is
// refused with access denied before any stub runs (a minLevel of None is raised to Connect). Operation
// numbers from 27 on are out of range. A request whose stub data does not hold what the procedure
// takes is refused with bad stub data and reaches no handler.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/rpc/security_provider.h"
#include "platform/rpc/server_interface.h"
#include "remote/rnorrat/rnorrat_handler.h"

namespace dl::remote {

// 906b0ce0-c70b-1067-b317-00dd010662da version 1.0.
dl::rpc::SyntaxId RNorratInterfaceId();

inline constexpr std::uint16_t kRNorratProcedureCount = 27;

dl::rpc::ServerInterface MakeRNorratInterface(std::shared_ptr<RNorratHandler> handler, dl::rpc::AuthLevel minLevel);

}  // namespace dl::remote
