/*
 * Turns a Status into fixed English message text; the texts are string literals, so callers may
 * keep the returned pointers for good and never free them.
 */
#include "platform/rpc/status.h"

namespace dl::rpc {

const char* StatusText(Status status) {
    switch (status) {
        case Status::Ok: return "The operation completed successfully.";
        case Status::InvalidEndpointFormat: return "The endpoint format is invalid.";
        case Status::AlreadyRegistered:
            return "The object universal unique identifier (UUID) has already been registered.";
        case Status::AlreadyListening: return "The RPC server is already listening.";
        case Status::NoEndpoint: return "No protocol sequences have been registered.";
        case Status::NotListening: return "The RPC server is not listening.";
        case Status::UnknownInterface: return "The interface is unknown.";
        case Status::CantCreateEndpoint: return "The endpoint cannot be created.";
        case Status::DuplicateEndpoint: return "The endpoint is a duplicate.";
    }
    // Reached by any value that matches no case above, such as an integer cast to Status, so the
    // caller always gets a text.
    return "Unknown RPC status.";
}

}  // namespace dl::rpc
