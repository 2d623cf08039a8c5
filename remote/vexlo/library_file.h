// The files a library load would map, looked at before the loader maps them. The loader maps each
// loadable segment straight from the file as its program headers describe it; in a file cut short (an
// interrupted copy or update, a full disk) the first touch of a page past the file's end ends the whole
// process on SIGBUS, without a word. And it opens each file with a blocking open: a FIFO under a
// library's name holds the process until a writer comes, a device may answer anything. The server reads
// the headers itself first and refuses such a file by name, the library asked for and every library the
// loader would map for it.
#pragma once

#include <string>

namespace dl::vexlo {

struct LibraryFileCheck {
    enum Kind {
        kPassedBy,   // no such file to open, or an ELF file of another class or machine: a search of
                     // the loader goes on past it (a file named by its path, the loader refuses)
        kRefused,    // a file the loader takes and refuses with its own reason (no ELF file, say)
        kLoadable,   // the file holds all that its program headers map
        kTruncated,  // the file ends before what its program headers map
        kNotAFile,   // a FIFO, a device, a folder or a socket: never opened
    };
    Kind kind = kPassedBy;
    std::string why;  // for kTruncated and kNotAFile: the file and what is wrong with it
};

// One file, as the loader would take it. Its type is told before it is opened (following symbolic
// links, as the loader's open does), so that a FIFO never holds the caller.
LibraryFileCheck CheckLibraryFile(const std::string& path);

// A load of file (a path, or a plain file name looked for as this program's own load looks for it)
// walked as the loader walks it: the file, then the libraries it needs, breadth first, each looked for
// where the loader looks for it (the run paths of the library that needs it and its loaders with
// $ORIGIN, LD_LIBRARY_PATH, the system folders) unless a library of that name or file is mapped
// already. The first file on the way that is cut short or is no regular file: kTruncated or kNotAFile,
// naming it (and the library that needs it). Otherwise kLoadable: nothing found that the loader would
// die of, and the load is left to the loader, which tells its own reasons (a missing library, no ELF
// file). A file found only through the loader's cache, or below a run path with $LIB or $PLATFORM, is
// not looked at.
LibraryFileCheck CheckLoad(const std::string& file);

}  // namespace dl::vexlo
