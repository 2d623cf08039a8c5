/* Calling-convention and export macros shared by every public header of the device layer.
 * On Linux the calling-convention words are empty; on 32-bit Windows they name the convention
 * the host expects, so that the headers state the true ABI of every function and callback. */
#ifndef DL_ABI_H
#define DL_ABI_H

#if defined(_WIN32) && !defined(_WIN64)
#define DL_CDECL __cdecl
#define DL_STDCALL __stdcall
#else
#define DL_CDECL
#define DL_STDCALL
#endif

#if defined(_WIN32)
#define DL_EXPORT __declspec(dllexport)
#elif defined(__GNUC__)
#define DL_EXPORT __attribute__((visibility("default")))
#else
#define DL_EXPORT
#endif

#ifdef __cplusplus
#define DL_EXTERN_C extern "C"
#define DL_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define DL_EXTERN_C
#define DL_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

#endif /* DL_ABI_H */
