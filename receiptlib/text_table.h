// The replaceable texts of libquorra: error classes (100-104), error details (200-250), receipt labels
// (300-326, 500-504) and slip labels (400-451), each a NUL-terminated code page 852 text of a fixed
// width. They start as the built-in texts and keep qvDefString's changes for the process.
#pragma once

#include <string>

namespace quorra {

// The entry of a number; "***" for a number outside the tables.
std::string QvText(int number);
// The entry's width in characters: 38, 25, or 0 for an unknown number.
int QvTextWidth(int number);
// Replaces an entry (the text cut to its width); false for an unknown number.
bool QvSetText(int number, const char* text);

// The class and detail texts of a library error code (qvParMessage).
int QvClassTextOf(int code);
int QvDetailTextOf(int code);

// Code page 852 bytes of a UTF-8 text: the Polish letters turned, ASCII kept, anything else '?'.
std::string Utf8To852(const char* utf8);

}  // namespace quorra
