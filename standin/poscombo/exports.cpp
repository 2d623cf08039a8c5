// The sixteen exported functions of the stand-in Combo library.
#include "standin/poscombo/poscmbth.h"

extern "C" {

void* POS_CreateDeviceHandle(int) { return nullptr; }
int POS_SetDebugLevel(void*, int) { return 0; }
int POS_SetDeviceParam(void*, unsigned, const char*) { return 0x10006; }
void* POS_OpenDevice(void*) { return nullptr; }
int POS_GetError(void*) { return 0x10006; }
int POS_CloseDevice(void*) { return 0x10006; }
void* POS_CreateRequest(void*, const char*) { return nullptr; }
void* POS_CreateRequestEx(void*, const char*, const char*) { return nullptr; }
int POS_PushRequestParam(void*, const char*, const char*) { return 0x10006; }
int POS_PostRequest(void*, int) { return 0x10006; }
int POS_WaitForRequestCompleted(void*, int) { return 0x10006; }
int POS_GetRequestStatus(void*) { return 0x10006; }
int POS_DestroyRequest(void*) { return 0x10006; }
int POS_GetResponseValue(void*, const char*, char*, int) { return 0x10006; }
int POS_GetResponseValueCount(void*) { return -1; }
int POS_PopResponseValue(void*, char*, char*, int) { return 0x10006; }
}
