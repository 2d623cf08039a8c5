// The C exports of libvarnox. No exception leaves them (an unexpected failure reads as no answer
// from the register); a missing record is refused before the guard, as the keying checks in order.
#include "varnox.h"

#include "core/guarded_call.h"
#include "datecs/datecs_keying.h"

namespace datecs {

DatecsKeying& TheDatecsKeying() {
    static DatecsKeying keying;  // its destructor, at unload, stops the link
    return keying;
}

}  // namespace datecs

namespace {

template <class F>
int Guarded(F&& body) noexcept {
    return GuardedCall(int{VARNOX_NO_ANSWER}, [&] { return body(datecs::TheDatecsKeying()); });
}

}  // namespace

extern "C" {

int dtsInit(int port, int baud, int secondPort, uintptr_t pumpTarget, int pumpMode) {
    return GuardedCall(int{VARNOX_PORT_FAILED}, [&] {
        return datecs::TheDatecsKeying().Init(port, baud, secondPort, pumpTarget, pumpMode);
    });
}

int dtsFree(void) {
    return Guarded([](datecs::DatecsKeying& k) { return k.Free(); });
}

int dtsInitialised(void) {
    return GuardedCall(0, [] { return datecs::TheDatecsKeying().Initialised(); });
}

int dtsAddRecItem(const tRecItem* item) {
    return Guarded([&](datecs::DatecsKeying& k) { return k.AddRecItem(item); });
}

int dtsAllRec(int count, const tRecItem* items, int paymentType, int amount, int, void*) {
    return Guarded([&](datecs::DatecsKeying& k) { return k.AllRec(count, items, paymentType, amount); });
}

int dtsEndRec(int paymentType, int amount, int, void*) {
    return Guarded([&](datecs::DatecsKeying& k) { return k.EndRec(paymentType, amount); });
}

int dtsSum(void) {
    return Guarded([](datecs::DatecsKeying& k) { return k.Sum(); });
}

int dtsAbortRec(void) {
    return Guarded([](datecs::DatecsKeying& k) { return k.AbortRec(); });
}

int dtsTotalDiscount(int value, int percent) {
    return Guarded([&](datecs::DatecsKeying& k) { return k.TotalDiscount(value, percent); });
}

}  // extern "C"
