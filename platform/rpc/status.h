// Result codes of the runtime's own operations, numbered as the Windows RPC run time numbers them so
// that a server program can show the familiar values; and the fault statuses sent to clients.
#pragma once

#include <cstdint>

namespace dl::rpc {

enum class Status : std::uint32_t {
    Ok = 0,
    InvalidEndpointFormat = 1706,  // the endpoint is not a decimal port number
    AlreadyRegistered = 1711,      // the interface is registered already
    AlreadyListening = 1713,
    NoEndpoint = 1714,  // Listen before UseTcpEndpoint
    NotListening = 1715,
    UnknownInterface = 1717,    // unregistering an interface that is not registered
    CantCreateEndpoint = 1720,  // the port cannot be bound (taken by another program, say)
    DuplicateEndpoint = 1740,   // this endpoint is in use by this server already
};

// A short English text for a status.
const char* StatusText(Status status);

// Fault statuses (the status field of a fault PDU).
namespace fault {
inline constexpr std::uint32_t kAccessDenied = 0x00000005;
inline constexpr std::uint32_t kBadStubData = 0x000006F7;
inline constexpr std::uint32_t kOperationOutOfRange = 0x1C010002;  // nca_s_op_rng_error
inline constexpr std::uint32_t kUnknownInterface = 0x1C010003;     // nca_s_unk_if
inline constexpr std::uint32_t kProtocolError = 0x1C01000B;        // nca_s_proto_error
inline constexpr std::uint32_t kUnspecified = 0x1C000012;          // nca_s_fault_unspec
inline constexpr std::uint32_t kNoMemory = 0x1C00001B;             // nca_s_fault_remote_no_memory
}  // namespace fault

}  // namespace dl::rpc
