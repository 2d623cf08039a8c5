// The guard behind every C export of every library: no exception crosses into the host; a failure
// answers with the export's fallback value. It needs nothing but the call, so that each library
// puts its own way of finding its objects on top of it (ExportCall for the service libraries).
#pragma once

#include <utility>

template <class R, class F>
R GuardedCall(R fallback, F&& call) noexcept {
    try {
        return std::forward<F>(call)();
    } catch (...) {
        return fallback;
    }
}
