/*
 * Forwards provider registration and time-out settings to the registry and the call runner, and
 * keeps a per-thread initialisation count.
 */
#include "platform/automation/automation.h"

#include "platform/automation/call_runner.h"
#include "platform/automation/provider_registry.h"

namespace dl::platform {
namespace {

thread_local int t_nInitialized = 0;

}  // namespace

// Only the call that finds the count at zero returns true; a nested call returns false and raises
// the count to 2.
bool InitializeAutomation() { return t_nInitialized++ == 0; }

void UninitializeAutomation() {
    if (t_nInitialized > 0) --t_nInitialized;
}

bool IsAutomationInitialized() { return t_nInitialized > 0; }

void RegisterAutomationProvider(const std::string& progId, const DlAutoProvider* provider) {
    ProviderRegistry::Instance().Register(progId, provider);
}

void SetAutomationCallTimeout(std::chrono::milliseconds timeout) { CallRunner::SetTimeout(timeout); }

std::chrono::milliseconds AutomationCallTimeout() { return CallRunner::Timeout(); }

}  // namespace dl::platform
