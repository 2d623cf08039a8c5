// Every C export of the service libraries goes through ExportCall: no exception crosses into the
// host, and a library whose objects could not be built at load answers every call with its
// fallback.
#pragma once

#include "core/front_end.h"
#include "core/guarded_call.h"

template <class R, class F>
R ExportCall(R fallback, F&& call) noexcept {
    CFrontEnd* frontEnd = TheFrontEnd();
    if (!frontEnd) return fallback;
    return GuardedCall(fallback, [&]() -> R { return call(*frontEnd); });
}

// Fallback text of FPrnErrMsg when the library has no objects.
inline constexpr const char kNoLibraryObjectsText[] = "Failed to create OLE ECR Control";
