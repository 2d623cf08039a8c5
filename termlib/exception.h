// The terminal library's one error class and its result codes. A CException is thrown by value and
// caught by reference inside the library; the exports turn it into its code. A wrapping error keeps a
// deep copy of the error it wraps, so the whole chain can be written to the daily log as one text.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace junomat {

// The result of every export and the code of every CException.
enum JunomatResult : std::int32_t {
    kResultOk = 0,
    kResultTimeout = 1,           // the terminal did not acknowledge or did not answer in time
    kResultInvalidData = 2,       // a bad frame, unexpected content, a field missing or malformed
    kResultHeldByOtherHost = 3,   // the terminal is held by another host
    kResultInvalidArgument = 4,
    kResultSystemError = 8,       // port, socket, file, folder, database open
    kResultInternalError = 9,     // thread, log write, statement, operation not started
    kResultNotInitialised = 10,
};

class CException {
public:
    CException(std::u16string message, std::int32_t code);
    // Takes the inner error's code and keeps a copy of the whole inner chain.
    CException(std::u16string message, const CException& inner);
    CException(const CException& other);
    CException& operator=(const CException& other);
    CException(CException&&) noexcept = default;
    CException& operator=(CException&&) noexcept = default;
    ~CException() = default;

    const std::u16string& Message() const { return m_message; }
    std::int32_t Code() const { return m_code; }
    const CException* Inner() const { return m_inner.get(); }
    // The message, then " -> " and the message of each error down the inner chain.
    std::u16string FullText() const;

private:
    std::u16string m_message;
    std::int32_t m_code;
    std::unique_ptr<CException> m_inner;
};

// Pieces of messages: ASCII text, a decimal number, upper-case hexadecimal without leading zeros.
std::u16string Ascii(std::string_view text);
std::u16string Dec(long long value);
std::u16string Hex(unsigned long long value);

}  // namespace junomat
