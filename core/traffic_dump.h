// Traffic dumps for diagnosis on site: the last ten frames of each kind in ten rotating files of the
// temporary folder (TQS_0.dat .. TQS_9.dat for frames sent, TQR_ received, TQT_ intermediate, TQX_
// read up to a terminator). Best effort: a file that cannot be written is skipped silently.
//
// The job only hands its frames over: one writer thread puts them on disk, so that creating small
// files never delays an exchange with a device. FlushTrafficDumps waits until everything handed
// over is on disk; the links call it when they close and the job model when a job ends.
//
// Files are written only where that is safe in a shared temporary folder: a new file is created
// owner-only; an existing name is reused only when it is a regular file of the running user with
// one link and no write permission for group or others. A symbolic link, FIFO, device or another
// user's file under a dump name is left untouched (and that dump skipped).
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "core/chr_arr.h"

void DumpSent(const CChrArr& data);
void DumpReceived(const CChrArr& data);
void DumpTrace(const CChrArr& data);
void DumpReadUntil(const CChrArr& data);

// Appends text to a file, off the caller's thread, opened by the rules above (created when missing).
void AppendToFileLater(const std::string& path, std::string_view text);

// Waits until every dump and append handed over so far is written (or skipped).
void FlushTrafficDumps();
// Makes the writer exist now: a library calls it while it builds its objects, so that the writer is
// torn down after them and a job that still ends during unload can hand its last frames over.
void PrepareTrafficDumps();

// Opens a file for writing by the rules above: a new file owner-only, or an existing regular file of
// ours, emptied when `truncate`. -1 when the name must not be written.
int OpenOwnFileForWriting(const std::string& path, bool truncate);

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;
// Creates (or empties) a file for binary writing by the rules above; nullptr when that is not possible.
FilePtr CreatePrivateFile(const std::string& path);
