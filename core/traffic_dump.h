// Traffic dumps for diagnosis on site: the last ten frames of each kind in ten rotating files of the
// temporary folder (TQS_0.dat .. TQS_9.dat for frames sent, TQR_ received, TQT_ intermediate, TQX_
// read up to a terminator). Best effort: a file that cannot be written is skipped silently.
//
// The job only hands its frames over: one writer thread puts them on disk, so that creating small
// files never delays an exchange with a device. FlushTrafficDumps waits until everything handed
// over is on disk; the links call it when they close and the job model when a job ends.
//
// Files are written only where that is safe in a shared temporary folder, by the rules of
// dl::platform::OpenOwnFileForWriting: a symbolic link, FIFO, device or another user's file under a
// dump name is left untouched (and that dump skipped).
#pragma once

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
