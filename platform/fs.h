// Folders and local time, as the device layer needs them for its dump and trace files.
#pragma once

#include <ctime>
#include <string>

namespace dl::platform {

// The temporary folder: $TMPDIR when set and not empty, else /tmp. No trailing separator.
std::string TempFolder();

// The current directory, or "" when it cannot be read or is longer than maxChars.
std::string CurrentDirectory(std::size_t maxChars);

// The local time now.
std::tm LocalTimeNow();

// strftime of the local time now ("" when the result does not fit 255 characters).
std::string FormatLocalTime(const char* format);

}  // namespace dl::platform
