// Every C export goes through ExportCall: no exception crosses into the host, and a library whose
// objects could not be built at load answers every call with its fallback.
#pragma once

#include "core/front_end.h"

template <class R, class F>
R ExportCall(R fallback, F&& call) noexcept {
    CFrontEnd* frontEnd = TheFrontEnd();
    if (!frontEnd) return fallback;
    try {
        return call(*frontEnd);
    } catch (...) {
        return fallback;
    }
}

// Fallback text of FPrnErrMsg when the library has no objects.
inline constexpr const char kNoLibraryObjectsText[] = "Failed to create OLE ECR Control";
