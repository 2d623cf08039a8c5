// Folders, local time and the rules for the files the device layer writes (logs, dumps, traces,
// journals), as every library needs them, whether or not it links the service core.
#pragma once

#include <cstdio>
#include <ctime>
#include <memory>
#include <string>

namespace dl::platform {

// The temporary folder: $TMPDIR when set and not empty, else /tmp. No trailing separator.
std::string TempFolder();

// The current directory, or "" when it cannot be read or is longer than maxChars.
std::string CurrentDirectory(std::size_t maxChars);

// The local time now, with its milliseconds. Every local time below is read through its source,
// which tests replace (nullptr gives back the system's) to step over midnight.
struct LocalTimeMs {
    std::tm tm{};
    unsigned milliseconds = 0;
};
LocalTimeMs LocalTimeNowMs();
using LocalTimeSource = LocalTimeMs (*)();
void SetLocalTimeSource(LocalTimeSource source);

// The local time now.
std::tm LocalTimeNow();

// strftime of the local time now ("" when the result does not fit 255 characters).
std::string FormatLocalTime(const char* format);

// Opens a file for writing where that is safe in a shared temporary folder: a missing name is
// created owner-only (0600); an existing name is used only when it is a regular file of the running
// user with one link and no write permission for group or others, emptied when `truncate`. A
// symbolic link, FIFO, device, a second link of a file or another user's file under the name is left
// untouched (a FIFO or device is not even opened): -1, as when the file cannot be opened at all.
// The descriptor is blocking and close-on-exec.
int OpenOwnFileForWriting(const std::string& path, bool truncate);

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;
// Creates (or empties) a file for binary writing by the rules above; nullptr when that is not possible.
FilePtr CreatePrivateFile(const std::string& path);

}  // namespace dl::platform
