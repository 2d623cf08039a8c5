/* libvarnox: keys sale receipts into a Datecs cash register over a serial line, as a cashier would
 * type them (keyboard emulation). One link thread per loaded library owns the port; the functions
 * run on the host's thread and block it while the register answers (up to 5.5 s per answer), pumping
 * the host's messages as dtsInit's pump mode says. Make one call at a time, from one thread.
 *
 * A receipt: dtsInit once; items with dtsAddRecItem (or a whole receipt with dtsAllRec); dtsSum and
 * dtsTotalDiscount when wanted; dtsEndRec with the payment (or dtsAbortRec to void it); dtsFree at the
 * end. Amounts are integers as the register keys them (prices in its smallest unit); quantities and
 * discounts are thousandths (1500 = 1.5, -5000 = a 5 % discount). Names go to the register as they
 * are (no code-page conversion) and must not hold a line feed. */
#ifndef VARNOX_H
#define VARNOX_H

#include <stddef.h>
#include <stdint.h>

#include "dl_abi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* VarnoxResult: the result of every function but dtsInitialised. */
enum VarnoxResult {
    VARNOX_OK = 0,
    VARNOX_NOT_STARTED = 1,  /* the link is not started (dtsInit: it is started already) */
    VARNOX_INVALID = 2,      /* an invalid argument; nothing was keyed */
    VARNOX_BUSY = 3,         /* another call runs (one made from the pump): nothing changed */
    VARNOX_NO_ANSWER = 4,    /* the register did not answer within 5 s (or the line is gone) */
    VARNOX_PORT_FAILED = 5   /* dtsInit: the port is missing, held, or refused its settings or DTR */
};

/* Pump modes of dtsInit: what a waiting function does while the register has not answered. */
enum VarnoxPumpMode {
    VARNOX_PUMP_NONE = 0,     /* nothing (it only waits) */
    VARNOX_PUMP_WINDOW = 1,   /* sends message 1025 to the host window named by the pump target */
    VARNOX_PUMP_CALLBACK = 2  /* calls the VarnoxPumpFn named by the pump target with (1025, 0, 0) */
};

/* The pump callback (pump mode 2), called every 10 ms of a wait on the host's thread. A call into
 * the library from it is refused with VARNOX_BUSY. */
typedef void(DL_CDECL* VarnoxPumpFn)(unsigned message, uintptr_t wParam, intptr_t lParam);

#pragma pack(push, 4)
/* One receipt item. */
typedef struct tRecItem {
    uint32_t size;      /* 24 (the size on the 32-bit ABI) or sizeof(tRecItem) of the host's build (28 on
                           64-bit): dtsAddRecItem refuses any other with 2; dtsAllRec does not read it */
    int32_t quantity;   /* thousandths; 0: one unit, no quantity keyed */
    int32_t price;      /* keyed as its digits; 0: no price keyed */
    int32_t discount;   /* thousandths of a percent: negative a discount, positive a markup, 0 none */
    int32_t article;    /* article number, keyed when name is null */
    const char* name;   /* NUL-terminated, no line feed; null: the article number is keyed */
} tRecItem;
#pragma pack(pop)

#define VARNOX_REC_ITEM_SIZE 24u

DL_STATIC_ASSERT(offsetof(tRecItem, name) == 20, "tRecItem: name at 20");
DL_STATIC_ASSERT(sizeof(tRecItem) == 20 + sizeof(void*), "tRecItem: 24 bytes on 32-bit, 28 on 64-bit");

/* Starts the link on COM port `port` (1 = COM1) at `baud` (1200, 2400, 4800, 9600; 0 = 4800).
 * secondPort must be non-zero and differ from port (it is kept, not used). pumpTarget is the window
 * (mode 1) or the VarnoxPumpFn (mode 2); modes 1 and 2 need one. */
DL_EXPORT int DL_CDECL dtsInit(int port, int baud, int secondPort, uintptr_t pumpTarget, int pumpMode);
/* Stops the link: sends what is still queued (at most 5 s), then closes the port. */
DL_EXPORT int DL_CDECL dtsFree(void);
/* -1 when the link is started, else 0. */
DL_EXPORT int DL_CDECL dtsInitialised(void);
/* Keys one item and waits for the register. item->size is 24 or sizeof(tRecItem), else 2. */
DL_EXPORT int DL_CDECL dtsAddRecItem(const tRecItem* item);
/* Keys count items (stopping at the first that fails: its result), then closes the receipt as
 * dtsEndRec does. The last two arguments are not read. */
DL_EXPORT int DL_CDECL dtsAllRec(int count, const tRecItem* items, int paymentType, int amount, int unused,
                                 void* unusedPointer);
/* Closes the receipt: payment type 0 keys the amount (0: none) and cash, 1 the second payment key.
 * The last two arguments are not read. */
DL_EXPORT int DL_CDECL dtsEndRec(int paymentType, int amount, int unused, void* unusedPointer);
/* Keys the subtotal. */
DL_EXPORT int DL_CDECL dtsSum(void);
/* Voids every item keyed since the receipt began, then closes it. */
DL_EXPORT int DL_CDECL dtsAbortRec(void);
/* A discount on the whole receipt (keys the subtotal first when needed). value is negative: with a
 * non-zero percent flag thousandths of a percent (-10000 = 10 %), else an amount. */
DL_EXPORT int DL_CDECL dtsTotalDiscount(int value, int percent);

#ifdef __cplusplus
}
#endif

#endif /* VARNOX_H */
