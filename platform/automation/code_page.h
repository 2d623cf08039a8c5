// Text between our side (Windows-1250 bytes) and the providers' side (UTF-8), as text passes
// between an ANSI program and an automation server.
#pragma once

#include <string>
#include <string_view>

namespace dl::platform {

// A character that Windows-1250 cannot hold, or a malformed UTF-8 sequence, becomes '?'.
std::string Utf8ToCp1250(std::string_view utf8);
// A byte that Windows-1250 leaves unassigned becomes '?'.
std::string Cp1250ToUtf8(std::string_view cp1250);

}  // namespace dl::platform
