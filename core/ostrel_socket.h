// COstrelSocket: the one TCP socket object of a service library.
#pragma once

#include "core/link_hooks.h"

class COstrelSocket : public CLinkHooks {
public:
    // Binds the socket to the host window (the message is always 0; the number is not kept),
    // clears the user-break flag. Returns 1.
    int Init(void* window, unsigned message, int number);

    // Pauses seconds; a user break ends the pause within one 10 ms round and sets the last error
    // to -7.
    void Delay(double seconds);

    int LastError() const { return m_nLastError; }
    void SetLastError(int code) { m_nLastError = code; }

private:
    int m_nLastError = 0;
};
