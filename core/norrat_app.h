// CNorratApp: the application object of a service library; it keeps the working folder of the
// payment-terminal services (the current directory when the library was loaded).
#pragma once

#include <string>

class CNorratApp {
public:
    // Remembers the current directory (at most 260 characters; empty when it cannot be read).
    void InitInstance();
    const std::string& WorkingFolder() const { return m_strFolder; }

private:
    std::string m_strFolder;
};
