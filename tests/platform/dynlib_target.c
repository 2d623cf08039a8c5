/* A library the run-time loader's tests look for by file name: built once beside the probe library
 * and once as a decoy of the same file name that a test puts in the working folder. It tells which
 * one it is. */
__attribute__((visibility("default"))) const char* DynlibTargetWhere(void) { return DYNLIB_TARGET_WHERE; }
