// The stand-in for COM automation: objects of outside programs created by ProgID and driven by
// dispatch id (see dispatch_object.h), served by providers (see provider_abi.h).
//
// Providers: a provider registers in-process for a ProgID, or comes from the shared library named
// in the environment variable DL_AUTOMATION_PROVIDER, loaded at the first creation and asked for
// every ProgID that no in-process provider serves; that is how a host supplies the adapter of an
// outside program without relinking. With no provider for a ProgID, creation fails with
// kAutoClassNotRegistered, as it does on a machine where the program is not installed.
//
// Time-out: a creation or call that has not come back after the call time-out (30 s, or the
// milliseconds in DL_AUTOMATION_CALL_TIMEOUT_MS, or what SetAutomationCallTimeout set) fails with
// kAutoTimeout; the call itself is left running and cleans up after itself when it returns.
//
// Each library that links this layer keeps its own providers, time-out and per-thread records.
#pragma once

#include <chrono>
#include <string>

#include "platform/automation/automation_error.h"
#include "platform/automation/dispatch_object.h"
#include "platform/automation/provider_abi.h"

namespace dl::platform {

inline constexpr const char kAutomationProviderVariable[] = "DL_AUTOMATION_PROVIDER";
inline constexpr const char kAutomationTimeoutVariable[] = "DL_AUTOMATION_CALL_TIMEOUT_MS";
inline constexpr std::chrono::milliseconds kDefaultAutomationTimeout{30000};

// Per-thread initialisation, the duty of a thread that uses automation. Nested calls count; true
// when this call initialised the thread, false when it already was. Creation does not look at it:
// each library carries its own copy of these records and the host's initialisation happens in
// another copy (or in none), so refusing here would refuse every correctly initialised caller.
bool InitializeAutomation();
void UninitializeAutomation();
bool IsAutomationInitialized();

// Registers the in-process provider of a ProgID (nullptr removes it). The provider must outlive
// every object it creates.
void RegisterAutomationProvider(const std::string& progId, const DlAutoProvider* provider);

// Sets the call time-out; zero or less restores the default (environment, else 30 s).
void SetAutomationCallTimeout(std::chrono::milliseconds timeout);
std::chrono::milliseconds AutomationCallTimeout();

}  // namespace dl::platform
