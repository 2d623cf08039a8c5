/* libTQXPayTel: our stand-in for the PayTel operator's coding library, which the payment-terminal
 * services load by name for the PayTel and ITCARD terminals. It exports the three functions of the
 * operator's library with their calling forms, so the services run unchanged against either; its
 * coding is our own and published here, so that simulators and tests compute coded frames on their
 * own. A real PayTel terminal needs the operator's own library with these three functions in this
 * one's place.
 *
 * All three are deterministic and keep no state.
 *
 * TQX_PayTel_Encode(in, out, outSize): each byte of the text `in` (up to its NUL) becomes the two
 *   upper-case hexadecimal digits of the byte XOR 0x5A, so the coded text holds no control byte and
 *   no NUL. Returns the length of the coded text.
 * TQX_PayTel_Decode(in, out, outSize): the exact inverse; `in` must be an even run of upper-case
 *   hexadecimal digits. Returns the length of the plain text.
 *   Either writes only a NUL and returns -1 when the result and its NUL would not fit outSize bytes,
 *   or the input is missing or not as described; with no output buffer (or outSize < 1) it writes
 *   nothing and returns -1.
 * TQX_PayTel_GetKey(keyText, code, answer1, answer2): answer1 (17 bytes with its NUL; the services
 *   give 516) is the 16 upper-case hexadecimal digits of FNV-1a-64 over the key text (at most 512
 *   bytes of it), one zero byte and the code (at most 6 bytes); answer2 (7 bytes with its NUL; the
 *   services give 8) is 6 upper-case hexadecimal digits of the low 24 bits of FNV-1a-32 over the code
 *   (at most 6 bytes). A missing text counts as empty. Returns 0, or -1 (nothing written) without an
 *   answer buffer.
 *
 * Vectors: Encode("PayTel") = "0A3B230E3F36"; Encode("") = "";
 *   GetKey("KLUCZ-TERMINALA", "123456") = "32F226E4ACF2885D", "95B6AA";
 *   GetKey("", "") = "AF63BD4C8601B7DF", "1C9DC5".
 */
#ifndef TQXPAYTEL_H
#define TQXPAYTEL_H

#include "dl_abi.h"

#ifdef __cplusplus
extern "C" {
#endif

DL_EXPORT int DL_CDECL TQX_PayTel_Encode(const char* in, char* out, int outSize);
DL_EXPORT int DL_CDECL TQX_PayTel_Decode(const char* in, char* out, int outSize);
DL_EXPORT int DL_CDECL TQX_PayTel_GetKey(const char* keyText, const char* code, char* answer1, char* answer2);

#ifdef __cplusplus
}
#endif

#endif
