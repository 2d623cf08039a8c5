// The stand-in for the system debugger output: texts a library passes to a debugger watching it.
// Silent unless a hook is installed (a test, or a developer who wants them on stderr).
#pragma once

#include <functional>
#include <string>

namespace dl::platform {

using DebugOutputHook = std::function<void(const std::string& text)>;

// Passes the text to the hook; thread-safe.
void DebugOutput(const std::string& text);
// Installs the hook (empty: silent).
void SetDebugOutputHook(DebugOutputHook hook);

}  // namespace dl::platform
