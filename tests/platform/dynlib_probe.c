/* A library for the run-time loader's tests: a few exports to bind, and a finaliser that counts its
 * runs into a counter the test hands over, so that a test can tell when (and how often) the library
 * was really unloaded. */
#define PROBE_EXPORT __attribute__((visibility("default")))

static int* g_finiCounter;

PROBE_EXPORT void DynlibProbeCountFiniIn(int* counter) { g_finiCounter = counter; }

PROBE_EXPORT int DynlibProbeOne(void) { return 1; }

PROBE_EXPORT int DynlibProbeTwo(void) { return 2; }

__attribute__((destructor)) static void DynlibProbeFini(void) {
    if (g_finiCounter) ++*g_finiCounter;
}
