// The interface the runtime's tests serve (and the benchmark, and the Python client). In IDL terms:
//
//   [uuid(3f1e9c2a-7b4d-4e8a-9c61-2d5f0a8b7e13), version(1.0)] interface DlRpcTest {
//     typedef struct { long id; double amount; char name[12]; } Rec;        // NDR alignment 8
//     long Add([in] long a, [in] long b);                                                        // 0
//     long Echo([in] long n, [in, size_is(n)] byte data[], [out] long* m,
//               [out, size_is(*m)] byte back[]);  // back: data reversed; result: sum of bytes   // 1
//     [string, unique] char* Greet([in, string] char* name);  // null for an empty name           // 2
//     long Total([in] long count, [in, size_is(count)] Rec recs[], [out] double* total);       // 3
//     long Denied(void);          // always refused by the access check                          // 4
//     long Throw(void);           // the procedure throws                                        // 5
//     long WhoAmI([out] long* hasObject, [out] byte object[16]);                                 // 6
//     long Hold(void);            // runs TestHooks::onHold on the call thread                   // 7
//   }
//
// Echo answers: m, the max count of back (m), m bytes, padding to 4, the result.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string_view>

#include "platform/rpc/server_interface.h"

namespace rpctest {

inline constexpr std::string_view kTestInterfaceUuid = "3f1e9c2a-7b4d-4e8a-9c61-2d5f0a8b7e13";

enum TestOp : std::uint16_t {
    kAdd = 0,
    kEcho = 1,
    kGreet = 2,
    kTotal = 3,
    kDenied = 4,
    kThrow = 5,
    kWhoAmI = 6,
    kHold = 7,
    kTestOpCount = 8,
};

struct TestHooks {
    std::function<void()> onHold;
    std::atomic<int> calls{0};  // procedures entered
};

dl::rpc::SyntaxId TestInterfaceId();
dl::rpc::ServerInterface MakeTestInterface(std::shared_ptr<TestHooks> hooks = std::make_shared<TestHooks>());

}  // namespace rpctest
