// Traffic dumps for diagnosis on site: the last ten frames of each kind in ten rotating files of the
// temporary folder (TQS_0.dat .. TQS_9.dat for frames sent, TQR_ received, TQT_ intermediate, TQX_
// read up to a terminator). Best effort: a file that cannot be written is skipped silently. The
// files are created owner-only and never through a symbolic link.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "core/chr_arr.h"

void DumpSent(const CChrArr& data);
void DumpReceived(const CChrArr& data);
void DumpTrace(const CChrArr& data);
void DumpReadUntil(const CChrArr& data);

// Creates (or replaces) a file for binary writing, owner-only, refusing symbolic links; nullptr
// when that is not possible.
struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;
FilePtr CreatePrivateFile(const std::string& path);
