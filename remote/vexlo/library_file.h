// A library file looked at before the loader maps it. The loader maps each loadable segment straight
// from the file as its program headers describe it; in a file cut short (an interrupted copy or
// update, a full disk) the first touch of a page past the file's end ends the whole process on SIGBUS,
// without a word. The server reads the headers itself first and refuses such a file by name.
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
    };
    Kind kind = kPassedBy;
    std::string why;  // for kTruncated: the file, its length and what the headers need
};

LibraryFileCheck CheckLibraryFile(const std::string& path);

// The file the loader's own search takes for a plain file name loaded from this program (its run path,
// LD_LIBRARY_PATH, the system folders, in the loader's order): the first there that it does not pass
// by. "" when no folder holds one (the loader's cache, which may name a file outside those folders, is
// not read: such a file is loaded unchecked).
std::string FileTheLoaderFinds(const std::string& fileName);

}  // namespace dl::vexlo
