// The device type codes (nDeviceType): which driver or payment-terminal service each selects, and
// the model variant the driver hands to its protocol object.
#pragma once

#include <optional>

// The driver and service classes, in the order their singletons are constructed.
enum class DriverId {
    F6,     // CF6_FPRN     Elzab FP-600
    MERA,   // CMERA_FPRN   Elzab Mera
    PT,     // CPT_FPRN     Posnet thermal, older command set
    TL,     // CTL_FPRN     TP-Line
    OH,     // COH_FPRN     Orhmet
    PTH,    // CPTH_FPRN    Posnet thermal, newer command set
    Dravo,  // CDravo_FPRN  Dravo receipt printers
    GIGA,   // CGIGA_FPRN   Elemis Giga, Farex Flex
    SP,     // CSP_FPRN     Spark
    FS,     // CFS_FPRN     Shamal
    CDF,    // CCDF_FPRN    Posnet Combo
    EFT,    // CEFT_Service Elavon terminal
    JNM,    // CJNM_Service multi-application terminal
    MCX,    // CMCX_Service eService terminal
    FD,     // CFD_Service  First Data terminal
    PAY,    // CPAY_Service PayTel and ITCARD terminals
    Count
};

inline constexpr int kDriverCount = static_cast<int>(DriverId::Count);

// Variant value of types whose driver takes none.
inline constexpr int kNoVariant = -1;

struct DeviceTypeEntry {
    DriverId driver;
    int nVariant;
};

// The entry of a device type code, or none for a refused code. Types 900..905 are all listed;
// which of them a library serves is its own decision.
std::optional<DeviceTypeEntry> LookupDeviceType(int deviceType);

// The model variant the device type selects for this driver; `fallback` for a type of another
// driver or a refused one.
int DriverVariant(int deviceType, DriverId driver, int fallback);

// Payment-terminal types (EftTerminalType).
constexpr bool IsTerminalType(int deviceType) { return deviceType >= 900 && deviceType <= 905; }
