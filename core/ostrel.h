// COstrel: the one serial link object of a service library. Every operation that touches a port
// takes the port number first.
#pragma once

#include <string>

#include "core/link_hooks.h"

// Text of a link error code (LinkErrorCode), Windows-1250.
std::string GetSerialErrorText(int code);

class COstrel : public CLinkHooks {
public:
    // Binds the link to the host window; the message is always 0 (nothing is ever posted).
    // Clears the user-break flag. Returns 0 (success).
    int Bind(void* window, unsigned message);

    // Pauses seconds; a user break ends the pause within one 10 ms round and sets the last link
    // error to -7.
    void Delay(double seconds);

    int LinkError() const { return m_nLinkError; }
    void SetLinkError(int code) { m_nLinkError = code; }
    static std::string GetErrorText(int code) { return GetSerialErrorText(code); }

private:
    int m_nLinkError = 0;
};
