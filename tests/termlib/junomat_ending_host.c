/* A host process for the tests of how a host ends: it loads libjunomat, opens a session on the terminal
 * of FPRN_COM7 and, told so on its standard input, starts a sale or a voucher. By its mode:
 * - "exit", "nodelete": the sale's callback says how it went; the host closes the session, says so, and
 *   once its standard input ends it exits as a host does, without dlclose ("nodelete": the library
 *   loaded not to be unloaded, as a client that keeps it loaded does);
 * - "kill": the sale's callback ends the process with SIGKILL;
 * - "fork-exit": before the sale the host forks a child (no exec) that calls Close (which must find no
 *   session: 10) and exits with exit(), the library still loaded in it, as a host's helper child may;
 *   the host waits for it, then sells and closes as in "exit";
 * - "exit-in-callback" STATUS: a voucher, whose callback calls exit(STATUS) on the library's
 *   message-queue thread while the main thread waits on its standard input, as a host busy elsewhere
 *   would; it ends with 9 should that input end first;
 * - "exit-in-sale-callback" STATUS: a voucher, then a sale, whose callback prints "called", reads a
 *   line (meanwhile the voucher's final can come) and calls exit(STATUS) on the library's thread;
 * - "exit-during-callback" STATUS: a sale, whose callback lets the main thread print "in callback" and
 *   waits until the host's exit began (an atexit handler of the host's); the main thread reads a line
 *   and calls exit(STATUS), and the callback then starts a voucher while the library is unloaded.
 *   junomat_ending_host LIBRARY STORAGE_FOLDER exit|nodelete|kill|fork-exit|exit-in-callback|
 *                       exit-in-sale-callback|exit-during-callback [STATUS]
 * Prints "ready" after the session opened and "closed" after Close; exits 2 to 9 on a failure, and a
 * hang ends with SIGALRM after a minute. */
#include <dlfcn.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <poll.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "junomat.h"

static int g_kill;
static int g_exitStatus;
static int g_called[2];
static int g_saleExits;      /* the sale's callback exits once told so on standard input */
static int g_release[2];     /* the sale's callback waits on it until the host's exit began */
static int g_mainExits;
static __typeof__(EvAppTransaction)* g_voucher;

/* Set in the child forked by "fork-exit". The sanitizer build's leak check at exit stops every thread
 * under locks of its runtime, which another thread of the parent may have held at the fork: in the
 * child it would wait for ever (and keep the test's pipe open). The runtime asks this hook first. */
static volatile int g_forkedChild;
__attribute__((visibility("default"), used)) int __lsan_is_turned_off(void);
__attribute__((visibility("default"), used)) int __lsan_is_turned_off(void) {
    return g_forkedChild;
}

static void* Bind(void* library, const char* name) {
    void* address = dlsym(library, name);
    if (!address) {
        fprintf(stderr, "junomat_ending_host: %s not exported\n", name);
        exit(2);
    }
    return address;
}

static void DL_STDCALL OnQuiet(int32_t status, const void* result) {
    (void)status;
    (void)result;
}

static void ReleaseCallback(void) {
    if (write(g_release[1], "x", 1) != 1) _exit(5);
}

static void DL_STDCALL OnSale(int32_t status, const void* result) {
    (void)result;
    if (g_kill) raise(SIGKILL);
    if (g_saleExits) {
        printf("called\n");
        fflush(stdout);
        char line[64];
        if (!fgets(line, sizeof line, stdin)) _exit(8);
        exit(g_exitStatus);
    }
    if (g_mainExits) {
        char c = (char)('0' + (status == 0));
        if (write(g_called[1], &c, 1) != 1) _exit(5);
        if (read(g_release[0], &c, 1) != 1) _exit(5);
        /* The library is being unloaded meanwhile. */
        g_voucher(OnQuiet, NULL, 1, 0, -1);
        return;
    }
    const char c = (char)('0' + (status == 0));
    if (write(g_called[1], &c, 1) != 1) _exit(5);
}

static void DL_STDCALL OnVoucher(int32_t status, const void* result) {
    (void)status;
    (void)result;
    exit(g_exitStatus);
}

/* An ASCII text as the library's characters. */
static void Wide(const char* text, JunomatWChar* out, size_t size) {
    size_t i = 0;
    for (; text[i] && i + 1 < size; ++i) out[i] = (JunomatWChar)(unsigned char)text[i];
    out[i] = 0;
}

int main(int argc, char** argv) {
    if (argc < 4) return 2;
    const char* const mode = argv[3];
    const int exitInCallback = strcmp(mode, "exit-in-callback") == 0;
    g_saleExits = strcmp(mode, "exit-in-sale-callback") == 0;
    g_mainExits = strcmp(mode, "exit-during-callback") == 0;
    const int withStatus = exitInCallback || g_saleExits || g_mainExits;
    if (withStatus ? argc != 5 : argc != 4) return 2;
    if (withStatus) g_exitStatus = atoi(argv[4]);
    alarm(60); /* a hang ends with SIGALRM */
    const int nodelete = strcmp(mode, "nodelete") == 0;
    g_kill = strcmp(mode, "kill") == 0;
    const int forkExit = strcmp(mode, "fork-exit") == 0;
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL | (nodelete ? RTLD_NODELETE : 0));
    if (!library || pipe(g_called) != 0 || pipe(g_release) != 0) return 2;
    __typeof__(Initialization)* const init = (__typeof__(Initialization)*)Bind(library, "Initialization");
    __typeof__(PayAppSell)* const sell = (__typeof__(PayAppSell)*)Bind(library, "PayAppSell");
    __typeof__(EvAppTransaction)* const voucher = (__typeof__(EvAppTransaction)*)Bind(library, "EvAppTransaction");
    __typeof__(Close)* const close_session = (__typeof__(Close)*)Bind(library, "Close");
    g_voucher = voucher;

    JunomatWChar folder[1024], connection[128], tid[16];
    Wide(argv[2], folder, sizeof folder / sizeof folder[0]);
    Wide("interface=RS port=COM7  baud=9600 parity=N data=8 stop=1", connection, 128);
    Wide("12345678", tid, 16);
    /* With its daily log: the tries at the unload write their lines after exit() began. */
    if (init(folder, connection, tid, NULL, 30, 1, 7) != 0) return 3;
    printf("ready\n");
    fflush(stdout);

    char line[64];
    if (!fgets(line, sizeof line, stdin)) return 4;
    if (exitInCallback) {
        if (voucher(OnVoucher, NULL, 1, 0, -1) != 0) return 4;
        while (fgets(line, sizeof line, stdin)) {}
        _exit(9); /* the callback never ended the process */
    }
    if (g_saleExits) {
        /* A voucher waits too: its final comes behind the sale's. */
        if (voucher(OnQuiet, NULL, 1, 0, -1) != 0) return 4;
        if (sell(OnSale, 1234, 0, NULL, 0x8002, -1) != 0) return 4;
        char never;
        (void)!read(g_called[0], &never, 1); /* blocks until the callback's exit() ends the process */
        _exit(9);
    }
    if (g_mainExits) {
        if (atexit(ReleaseCallback) != 0) return 2;
        if (sell(OnSale, 1234, 0, NULL, 0x8002, -1) != 0) return 4;
        char called;
        if (read(g_called[0], &called, 1) != 1) return 5;
        printf("in callback\n");
        fflush(stdout);
        if (!fgets(line, sizeof line, stdin)) return 4;
        exit(g_exitStatus);
    }
    if (forkExit) {
        const pid_t child = fork();
        if (child < 0) return 2;
        if (child == 0) { /* no session of its own */
            g_forkedChild = 1;
            alarm(60); /* the parent's guard is not inherited */
            exit(close_session() == 10 ? 0 : 1);
        }
        int status = 0;
        if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return 7;
    }
    if (sell(OnSale, 1234, 0, NULL, 0x8002, -1) != 0) return 4;
    char outcome = 0;
    /* A guard against a hang only: the callback comes at once. */
    struct pollfd called = {g_called[0], POLLIN, 0};
    if (poll(&called, 1, 10000) != 1 || read(g_called[0], &outcome, 1) != 1 || outcome != '1') return 5;
    if (close_session() != 0) return 6;
    printf("closed\n");
    fflush(stdout);
    while (fgets(line, sizeof line, stdin)) {}
    return 0; /* exit() with the library still loaded */
}
