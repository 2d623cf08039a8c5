/* A host of libvarnox as an outside program is one: C11, varnox.h, dlopen and the nine names. It keys
 * receipts into the register simulator (devsim datecs-register) that FPRN_COM1 names and prints the
 * result of every call, one a line, for the test to compare with the results it expects.
 *   varnox_host LIBRARY session   a receipt session
 *   varnox_host LIBRARY silent    dtsSum on a register that answers nothing (4 after 5 s) */
#define _POSIX_C_SOURCE 200809L
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "varnox.h"

typedef int(DL_CDECL* InitFn)(int, int, int, uintptr_t, int);
typedef int(DL_CDECL* VoidFn)(void);
typedef int(DL_CDECL* ItemFn)(const tRecItem*);
typedef int(DL_CDECL* AllFn)(int, const tRecItem*, int, int, int, void*);
typedef int(DL_CDECL* EndFn)(int, int, int, void*);
typedef int(DL_CDECL* DiscountFn)(int, int);

static struct {
    InitFn init;
    VoidFn freeLink, initialised, sum, abortRec;
    ItemFn addItem;
    AllFn allRec;
    EndFn endRec;
    DiscountFn totalDiscount;
} api;

static int Bind(void* lib) {
    /* Function pointers from dlsym: copied bytewise, as ISO C has no conversion for them. */
#define BIND(field, name)                              \
    do {                                               \
        void* p = dlsym(lib, name);                    \
        if (!p) {                                      \
            fprintf(stderr, "missing %s\n", name);     \
            return 0;                                  \
        }                                              \
        memcpy(&api.field, &p, sizeof api.field);      \
    } while (0)
    BIND(init, "dtsInit");
    BIND(freeLink, "dtsFree");
    BIND(initialised, "dtsInitialised");
    BIND(addItem, "dtsAddRecItem");
    BIND(allRec, "dtsAllRec");
    BIND(endRec, "dtsEndRec");
    BIND(sum, "dtsSum");
    BIND(abortRec, "dtsAbortRec");
    BIND(totalDiscount, "dtsTotalDiscount");
#undef BIND
    return 1;
}

static tRecItem Item(int quantity, int price, int discount, int article, const char* name) {
    tRecItem item;
    item.size = VARNOX_REC_ITEM_SIZE;
    item.quantity = quantity;
    item.price = price;
    item.discount = discount;
    item.article = article;
    item.name = name;
    return item;
}

static void Show(const char* call, int result) { printf("%s %d\n", call, result); }

static int Session(void) {
    tRecItem bread = Item(1500, 1250, -5000, 0, "Chleb");
    tRecItem article = Item(0, 0, 0, 7, NULL);
    tRecItem shortRecord = bread;
    tRecItem receipt[1];
    shortRecord.size = 20;
    receipt[0] = Item(2000, 300, 0, 0, "Mleko");

    Show("init", api.init(1, 9600, 2, 0, 0));
    Show("init again", api.init(1, 9600, 2, 0, 0));
    Show("initialised", api.initialised());
    Show("item", api.addItem(&bread));
    Show("short record", api.addItem(&shortRecord));
    Show("sum", api.sum());
    Show("total discount", api.totalDiscount(-10000, 1));
    Show("end", api.endRec(0, 1000, 0, NULL)); /* worth more than 1000: the second payment key */
    Show("all", api.allRec(1, receipt, 1, 0, 0, NULL));
    Show("item", api.addItem(&article));
    Show("abort", api.abortRec());
    Show("free", api.freeLink());
    Show("initialised", api.initialised());
    Show("sum after free", api.sum());
    return 0;
}

static int Silent(void) {
    struct timespec from, to;
    int result;
    long ms;
    Show("init", api.init(1, 0, 2, 0, 0));
    clock_gettime(CLOCK_MONOTONIC, &from);
    result = api.sum();
    clock_gettime(CLOCK_MONOTONIC, &to);
    ms = (to.tv_sec - from.tv_sec) * 1000 + (to.tv_nsec - from.tv_nsec) / 1000000;
    Show("sum", result);
    Show("waited 5 s", ms >= 5000 && ms < 6500);
    Show("free", api.freeLink());
    return 0;
}

int main(int argc, char** argv) {
    void* lib;
    int rc;
    if (argc != 3) {
        fprintf(stderr, "usage: varnox_host LIBRARY session|silent\n");
        return 2;
    }
    lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    if (!Bind(lib)) return 1;
    rc = strcmp(argv[2], "silent") == 0 ? Silent() : Session();
    fflush(stdout);
    dlclose(lib);
    return rc;
}
