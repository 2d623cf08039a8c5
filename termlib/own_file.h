// The one place the library takes the tree's safe file open from (it is to move into the platform
// layer): a new file owner-only, or an existing regular file of ours, never through a link.
#pragma once

#include <string>

#include "core/traffic_dump.h"

namespace junomat {

// A descriptor open for writing, or -1 when the name must not be written.
inline int OpenOwnFile(const std::string& path) { return OpenOwnFileForWriting(path, false); }

}  // namespace junomat
