/* libquorra as an outside host uses it: a C11 program that includes quorra.h, loads the library with
 * dlopen and binds each function by name with the header's own type. It starts a session on a printer
 * (a COM port number, or "a.b.c.d:port"), checks the printer it found, passes frames through
 * qvAnyCommand, reads the error texts, stops and starts again.
 *   quorra_host LIBRARY COM|ADDRESS MODEL_NAME
 * Prints what it did; exits 0 when every answer was the expected one. */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "quorra.h"

static void* g_library;
static int g_failures;

/* The function of that name, as the header declares it. */
#define BIND(name) __typeof__(name)* const p_##name = (__typeof__(name)*)Bind(#name)

static void* Bind(const char* name) {
    void* address = dlsym(g_library, name);
    if (!address) {
        fprintf(stderr, "quorra_host: %s not exported\n", name);
        exit(2);
    }
    return address;
}

static void Expect(int ok, const char* what) {
    printf("%s: %s\n", ok ? "ok" : "FAILED", what);
    if (!ok) ++g_failures;
}

/* The code page 852 text with its letters beyond ASCII as \xNN. */
static void PrintText(const char* label, const char* text) {
    printf("%s: ", label);
    for (const unsigned char* c = (const unsigned char*)text; *c; ++c) {
        if (*c < 0x80) putchar(*c);
        else printf("\\x%02X", *c);
    }
    putchar('\n');
}

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: quorra_host LIBRARY COM|ADDRESS MODEL_NAME\n");
        return 2;
    }
    const char* const printer = argv[2];
    const char* const modelName = argv[3];
    const int tcp = strchr(printer, ':') != NULL;
    g_library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!g_library) {
        fprintf(stderr, "quorra_host: %s\n", dlerror());
        return 2;
    }
    BIND(qvStart);
    BIND(qvStart4);
    BIND(qvStop);
    BIND(qvAnyCommand);
    BIND(qvError);
    BIND(qvParMessage);
    BIND(qvDefConfigParam);
    BIND(qvGetUFMFirmwareVersion);
    BIND(qvStatReceipt);
    BIND(qvParLibVersion);

    /* No pause after a raw frame: the simulated printer needs none. */
    Expect(p_qvDefConfigParam(14, 0, NULL) == 0, "qvDefConfigParam(14, 0)");

    int started = tcp ? p_qvStart4("host", printer) : p_qvStart("host", atoi(printer));
    printf("start: %d, error %d\n", started, p_qvError());
    Expect(started == 0, "the session starts");
    if (started != 0) return 1;

    char name[33] = {0};
    Expect(p_qvGetUFMFirmwareVersion((int)sizeof name, name) == 0 && strcmp(name, modelName) == 0,
           "qvGetUFMFirmwareVersion names the printer's model");
    PrintText("model name", name);
    int receiptOpen = -1;
    Expect(p_qvStatReceipt(&receiptOpen) == 0 && receiptOpen == 0, "qvStatReceipt: no receipt open");

    /* Raw frames: a command the printer takes (ACK), one it refuses (NAK), a query with data. */
    static const unsigned char endPrintout[] = {0x1B, 0x80, 't', '1', 0x1B, 0x83};
    static const unsigned char unknown[] = {0x1B, 0x80, 'W', 0x1B, 0x83};
    static const unsigned char identify[] = {0x1B, '+', 'v'};
    unsigned char reply[1024];
    int length = -1;
    int r = p_qvAnyCommand((int)sizeof endPrintout, endPrintout, (int)sizeof reply, reply, &length, 5000);
    Expect(r == 0 && length == 1 && reply[0] == 0x06, "qvAnyCommand: ACK as the reply 0x06");
    length = -1;
    r = p_qvAnyCommand((int)sizeof unknown, unknown, (int)sizeof reply, reply, &length, 5000);
    Expect(r == 0 && length == 1 && reply[0] == 0x15 && p_qvError() == 0, "qvAnyCommand: NAK as the reply 0x15");
    length = -1;
    r = p_qvAnyCommand((int)sizeof identify, identify, (int)sizeof reply, reply, &length, 5000);
    Expect(r == 0 && length > 0 && length < (int)sizeof reply, "qvAnyCommand: the identification's data");
    if (r == 0 && length > 0 && length < (int)sizeof reply) {
        reply[length] = 0;
        PrintText("identification", (const char*)reply);
    }
    static unsigned char tooLong[513] = {0x1B, '+', 'v'};
    length = -1;
    r = p_qvAnyCommand((int)sizeof tooLong, tooLong, (int)sizeof reply, reply, &length, 5000);
    Expect(r == -2 && p_qvError() == 771, "qvAnyCommand: a frame over 512 bytes is refused with 771");

    /* The error texts, code page 852. */
    char classText[39], detailText[39];
    Expect(p_qvParMessage(514, classText, detailText) == 0, "qvParMessage(514)");
    PrintText("514 class", classText);
    PrintText("514 detail", detailText);
    Expect(strcmp(detailText,
                  "B\x88\xA5"
                  "d komunikacji z drukark\xA5 fiskaln\xA5") == 0,
           "514 reads \"Blad komunikacji z drukarka fiskalna\" in code page 852");
    Expect(p_qvParMessage(784, classText, detailText) == 0 && strcmp(detailText, "Brak papieru") == 0,
           "qvParMessage(784): Brak papieru");

    int major = 0, minor = 0;
    char library[16] = {0};
    Expect(
        p_qvParLibVersion(&major, &minor, library) == 0 && major == 10 && minor == 37 && strcmp(library, "Kelda") == 0,
        "qvParLibVersion: Kelda 10.37");

    /* A second start keeps the session; a stop, then a start runs the full start again. */
    started = tcp ? p_qvStart4("host", printer) : p_qvStart("host", atoi(printer));
    Expect(started == 0, "a second start on the running session");
    Expect(p_qvStop() == 0 && p_qvError() == 0, "qvStop");
    started = tcp ? p_qvStart4("host", printer) : p_qvStart("host", atoi(printer));
    Expect(started == 0, "a start after the stop");
    Expect(p_qvStop() == 0, "qvStop");

    dlclose(g_library);
    printf("%d failed\n", g_failures);
    return g_failures == 0 ? 0 : 1;
}
