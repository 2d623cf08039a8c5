// CChrArr: the byte string of the service library. Every protocol frame, reply, field, number text
// and device text is held in one. It counts its length and may hold any byte, NUL included.
//
// Positions are 0-based in the member operations and 1-based in the free functions ExtractBytes,
// FindBytePos and ReplaceByteAt.
//
// Indexing a byte outside 0 .. length-1 (and Find with a negative start) throws
// std::invalid_argument; no other operation throws for the inputs it documents (allocation aside).
//
// Number formatting and parsing never depend on the process locale: a host may run with a locale
// whose decimal separator is a comma, while every device expects '.'.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

class CChrArr {
public:
    CChrArr() = default;
    CChrArr(unsigned char b, int count);  // count copies of b; count <= 0 gives empty
    CChrArr(const char* text);            // the bytes before the first NUL; NULL gives empty
    CChrArr(const unsigned char* text);   // likewise

    CChrArr& operator=(const char* text);           // NULL gives empty
    CChrArr& operator=(const unsigned char* text);  // NULL gives empty
    CChrArr& operator=(const std::string& text);    // up to the first NUL
    CChrArr& operator=(unsigned char b);            // exactly that one byte (also NUL)

    CChrArr& operator+=(const CChrArr& other);
    CChrArr& operator+=(unsigned char b);
    CChrArr& operator+=(const char* text);  // NULL or "" change nothing

    // -1, 0 or 1. Bytes compare as unsigned values. An empty string on either side never compares
    // equal: the result is 1 when this string is at least as long as the other, else -1, so that
    // an empty string equals nothing, not even another empty string. A NULL text counts as empty.
    int Compare(const CChrArr& other) const;
    int Compare(const char* text) const;

    int Find(unsigned char b) const;             // first index of b, -1 when absent
    int Find(unsigned char b, int start) const;  // from start; -1 when start >= length; throws when start < 0

    int GetLength() const { return static_cast<int>(m_bytes.size()); }
    bool IsEmpty() const { return m_bytes.empty(); }

    CChrArr Left(int count) const;            // count < 0 counts as 0; beyond the length: a copy
    CChrArr Right(int count) const;           // likewise, from the end
    CChrArr Mid(int first, int count) const;  // negative first/count count as 0; cut at the end
    CChrArr Mid(int first) const;             // from first to the end

    void MakeReverse();

    // The byte-array surface that frame builders and readers use.
    int GetSize() const { return GetLength(); }
    unsigned char GetAt(int index) const;    // throws std::invalid_argument outside 0 .. length-1
    void SetAt(int index, unsigned char b);  // likewise
    unsigned char operator[](int index) const { return GetAt(index); }
    unsigned char& operator[](int index);  // likewise
    const unsigned char* GetData() const { return m_bytes.data(); }
    unsigned char* GetData() { return m_bytes.data(); }
    void SetSize(int size);    // new bytes are 0; size < 0 counts as 0
    int Add(unsigned char b);  // appends b, returns its index
    void RemoveAll() { m_bytes.clear(); }

private:
    std::vector<unsigned char> m_bytes;
};

// New strings; a NULL or empty text adds nothing.
CChrArr operator+(const CChrArr& a, const CChrArr& b);
CChrArr operator+(const CChrArr& a, const char* text);
CChrArr operator+(const char* text, const CChrArr& b);

// Compare() == 0: both non-empty, same length, same bytes. (!= follows from these.)
bool operator==(const CChrArr& a, const CChrArr& b);
bool operator==(const CChrArr& a, const char* text);

// Conversions to and from the platform text string: MakeCString keeps every byte, NULs included;
// MakeChrArr (like assignment from a std::string) takes the text up to its first NUL.
std::string MakeCString(const CChrArr& s);
CChrArr MakeChrArr(const std::string& text);

// The text of a fixed char field of a host record: up to its first NUL, never more than width
// bytes, since a host may fill the whole field without a terminating NUL.
CChrArr FieldText(const char* field, std::size_t width);
template <std::size_t N>
CChrArr FieldText(const char (&field)[N]) {
    return FieldText(field, N);
}

// Writes exactly n bytes (those of s, cut to n, then NULs) and one NUL after them: the field must
// hold n + 1 bytes. Record text fields are filled with n = field size - 1. n < 0 writes nothing.
void CopyToBuffer(char* field, const CChrArr& s, int n);
// Copies at most n characters of text (reading no further), fills the rest of the n with NULs and
// writes a NUL at position n. A NULL text counts as empty; n < 0 writes nothing.
void CopyTerminated(char* field, const char* text, int n);

// count bytes from the 1-based position; count <= 0: up to the end; a position below 1 or beyond
// the length gives empty.
CChrArr ExtractBytes(const CChrArr& text, int position, int count);
// 1-based position in where of the first byte of what; 0 when what is empty or the byte is absent.
int FindBytePos(const CChrArr& what, const CChrArr& where);
// A copy with every from byte replaced by to.
CChrArr ReplaceByte(unsigned char from, const CChrArr& text, unsigned char to);
// A copy with the byte at the 1-based position replaced; a position outside the text changes nothing.
CChrArr ReplaceByteAt(const CChrArr& text, unsigned char b, int position);

// Little-endian: least significant byte first.
CChrArr PackWord(int value);   // 2 bytes
CChrArr PackDWord(int value);  // 4 bytes

// The leading integer of the text (up to its first NUL): leading white space skipped, optional
// sign, digits in base 16 (optional 0x prefix) or, for any other base, 10; 0 when there is none.
// signedFlag 1: read as a signed 32-bit number, out-of-range values clamp to INT_MIN/INT_MAX.
// Otherwise read as an unsigned 32-bit number (a '-' negates modulo 2^32, an out-of-range value
// gives 0xFFFFFFFF) and returned as the int of the same bits.
int ParseInteger(const CChrArr& text, int base, int signedFlag);
// The leading decimal number of the text: leading white space skipped, optional sign, digits with
// '.' as the decimal point, optional exponent; 0 when there is none. Too large gives +-infinity,
// too small 0.
double ParseDouble(const CChrArr& text);

// Non-zero when the first byte is an ASCII letter A-Z, a-z (digit 0-9); 0 for an empty text.
int StartsWithLetter(const CChrArr& text);
int StartsWithDigit(const CChrArr& text);

CChrArr TrimLeadingBlanks(const CChrArr& text);          // leading 0x20 bytes removed
CChrArr TrimByte(const CChrArr& text, unsigned char b);  // runs of b removed at both ends

// Upper-case hexadecimal when radix is 16, else decimal; padded on the left with fill to width;
// a longer text stays whole.
CChrArr FormatUnsigned(unsigned int value, int radix, int width, unsigned char fill);
// Decimal, padded on the left with blanks to width; never cut.
CChrArr FormatInt(int value, int width);
// Fixed-point text with 0 to 4 decimals right-aligned in 11 characters (as "%11.2f"), or with 6
// decimals and no minimum width for any other count of decimals (as "%f"); then padded on the left
// with blanks to width; never cut. Rounding is to nearest; a value exactly half-way between two
// results (such as 0.125 to 2 decimals) rounds away from zero, as Polish commercial rounding does.
// Integer hundredths for devices are not made here: drivers take the integer part of
// amount * 100 + 0.1.
CChrArr FormatDouble(double value, int width, int decimals);

// Exactly width bytes: fill added in front (PadLeft) or at the end (PadRight) when the text is
// shorter, its first width bytes when it is longer. width <= 0 gives empty.
CChrArr PadLeft(const CChrArr& text, int width, unsigned char fill);
CChrArr PadRight(const CChrArr& text, int width, unsigned char fill);

CChrArr RepeatBytes(const CChrArr& text, int n);  // n copies; n <= 0 gives empty
CChrArr FillBytes(unsigned char b, int n);        // n copies of b; n <= 0 gives empty
CChrArr MakeBlanks(int n);                        // n blanks; n <= 0 gives empty

// Diagnostics: a modal message box with an OK button showing the text (up to its first NUL);
// returns 0. A NULL text shows an empty box.
int ShowMessageText(const char* text);
int ShowMessageBytes(const CChrArr& text);
