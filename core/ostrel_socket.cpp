#include "core/ostrel_socket.h"

int COstrelSocket::Init(void* window, unsigned message, int /*number*/) {
    BindWindow(window, message);
    return 1;
}

void COstrelSocket::Delay(double seconds) {
    if (!PauseUnlessBroken(seconds)) m_nLastError = LINK_USER_BREAK;
}
