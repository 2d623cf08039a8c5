/* A host process whose result callback ends it with exit(), on the library's message-queue thread: it
 * loads libjunomat, opens a session on the terminal of FPRN_COM7 and, told so on its standard input,
 * starts a voucher; the voucher's callback calls exit(STATUS). The main thread meanwhile waits on its
 * standard input, as a host busy elsewhere would, and ends with 9 should that input end first.
 *   junomat_exit_host LIBRARY STORAGE_FOLDER STATUS
 * Prints "ready" after the session opened; exits 2 to 4 on a failure before the callback. */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "junomat.h"

static int g_status;

static void* Bind(void* library, const char* name) {
    void* address = dlsym(library, name);
    if (!address) {
        fprintf(stderr, "junomat_exit_host: %s not exported\n", name);
        exit(2);
    }
    return address;
}

static void DL_STDCALL OnResult(int32_t status, const void* result) {
    (void)status;
    (void)result;
    exit(g_status);
}

/* An ASCII text as the library's characters. */
static void Wide(const char* text, JunomatWChar* out, size_t size) {
    size_t i = 0;
    for (; text[i] && i + 1 < size; ++i) out[i] = (JunomatWChar)(unsigned char)text[i];
    out[i] = 0;
}

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    g_status = atoi(argv[3]);
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library) return 2;
    __typeof__(Initialization)* const init = (__typeof__(Initialization)*)Bind(library, "Initialization");
    __typeof__(EvAppTransaction)* const voucher = (__typeof__(EvAppTransaction)*)Bind(library, "EvAppTransaction");

    JunomatWChar folder[1024], connection[128], tid[16];
    Wide(argv[2], folder, sizeof folder / sizeof folder[0]);
    Wide("interface=RS port=COM7  baud=9600 parity=N data=8 stop=1", connection, 128);
    Wide("12345678", tid, 16);
    if (init(folder, connection, tid, NULL, 30, 1, 7) != 0) return 3;
    printf("ready\n");
    fflush(stdout);

    char line[64];
    if (!fgets(line, sizeof line, stdin)) return 4;
    if (voucher(OnResult, NULL, 1, 0, -1) != 0) return 4;
    while (fgets(line, sizeof line, stdin)) {}
    _exit(9); /* the callback never ended the process */
}
