#include "remote/rnorrat/rnorrat_interface.h"

#include <utility>

namespace dl::remote {

dl::rpc::SyntaxId RNorratInterfaceId() { return {*dl::rpc::Uuid::Parse("906b0ce0-c70b-1067-b317-00dd010662da"), 1, 0}; }

dl::rpc::ServerInterface MakeRNorratInterface(std::shared_ptr<RNorratHandler> handler, dl::rpc::AuthLevel minLevel) {
    (void)handler;
    dl::rpc::ServerInterface iface;
    iface.id = RNorratInterfaceId();
    iface.minAuthLevel = minLevel < dl::rpc::AuthLevel::Connect ? dl::rpc::AuthLevel::Connect : minLevel;
    return iface;
}

}  // namespace dl::remote
