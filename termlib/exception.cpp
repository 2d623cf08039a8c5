/*
 * Holds one library error: a message, a result code and an owned copy of the error it wraps.
 * FullText joins the messages down that chain, and the helpers turn ASCII text and numbers into
 * UTF-16 message pieces.
 */
#include "termlib/exception.h"

#include <cstdio>
#include <utility>

namespace junomat {

CException::CException(std::u16string message, std::int32_t code) : m_message(std::move(message)), m_code(code) {}

CException::CException(std::u16string message, const CException& inner)
    : m_message(std::move(message)), m_code(inner.m_code), m_inner(std::make_unique<CException>(inner)) {}

CException::CException(const CException& other) : m_message(other.m_message), m_code(other.m_code) {
    // The chain is copied element by element, without recursion, so a long chain cannot exhaust the stack.
    std::unique_ptr<CException>* tail = &m_inner;
    for (const CException* e = other.m_inner.get(); e; e = e->m_inner.get()) {
        *tail = std::make_unique<CException>(e->m_message, e->m_code);
        tail = &(*tail)->m_inner;
    }
}

CException& CException::operator=(const CException& other) {
    // The full copy is built before the move-assignment frees the old chain. This stays correct
    // even when other lies inside this object's own chain.
    if (this != &other) *this = CException(other);
    return *this;
}

std::u16string CException::FullText() const {
    std::u16string text = m_message;
    for (const CException* e = m_inner.get(); e; e = e->m_inner.get()) text += u" -> " + e->m_message;
    return text;
}

std::u16string Ascii(std::string_view text) { return std::u16string(text.begin(), text.end()); }

std::u16string Dec(long long value) { return Ascii(std::to_string(value)); }

std::u16string Hex(unsigned long long value) {
    char buffer[24];
    // %llX gives upper-case digits with no leading zeros, so 255 becomes FF; 24 bytes hold the 16
    // digits of the largest value.
    std::snprintf(buffer, sizeof buffer, "%llX", value);
    return Ascii(buffer);
}

}  // namespace junomat
