// The two service libraries the server drives: libnorrat for the fiscal printer and libtendra for the
// payment terminal. They share the core's code, so each is loaded with RTLD_LOCAL and every export is
// bound through its own library's handle: neither may resolve the other's symbols or singletons.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "norrat.h"
#include "platform/dynlib.h"
#include "tendra.h"

namespace dl::vexlo {

// The exports the server calls, the printer's from libnorrat and the terminal's from libtendra.
struct DeviceExports {
    decltype(&::FPrnCreate) FPrnCreate = nullptr;
    decltype(&::FPrnDelete) FPrnDelete = nullptr;
    decltype(&::FPrnOpenBill) FPrnOpenBill = nullptr;
    decltype(&::FPrnEndBill) FPrnEndBill = nullptr;
    decltype(&::FPrnCancelBill) FPrnCancelBill = nullptr;
    decltype(&::FPrnOpenDrawer) FPrnOpenDrawer = nullptr;
    decltype(&::FPrnPrintItem) FPrnPrintItem = nullptr;
    decltype(&::FPrnPrintBill) FPrnPrintBill = nullptr;
    decltype(&::FPrnReadStatus) FPrnReadStatus = nullptr;
    decltype(&::FPrnReport) FPrnReport = nullptr;
    decltype(&::FPrnCheckPLU) FPrnCheckPLU = nullptr;
    decltype(&::FPrnPrintNoFisc) FPrnPrintNoFisc = nullptr;
    decltype(&::FPrnToDo) FPrnToDo = nullptr;
    decltype(&::FPrnPgm) FPrnPgm = nullptr;
    decltype(&::FPrnReadVAT) FPrnReadVAT = nullptr;
    decltype(&::FPrnIsDone) FPrnIsDone = nullptr;
    decltype(&::FPrnBreakJob) FPrnBreakJob = nullptr;
    decltype(&::FPrnError) FPrnError = nullptr;
    decltype(&::FPrnErrMsg) FPrnErrMsg = nullptr;

    decltype(&::EftCreate) EftCreate = nullptr;
    decltype(&::EftDelete) EftDelete = nullptr;
    decltype(&::EftReadStatus) EftReadStatus = nullptr;
    decltype(&::EftReport) EftReport = nullptr;
    decltype(&::EftDoTransaction) EftDoTransaction = nullptr;
    decltype(&::EftGetTransactionResponse) EftGetTransactionResponse = nullptr;
    decltype(&::EftIsDone) EftIsDone = nullptr;
    decltype(&::EftBreakJob) EftBreakJob = nullptr;
    decltype(&::EftError) EftError = nullptr;
    decltype(&::EftErrMsg) EftErrMsg = nullptr;
};

class DeviceLibraryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class DeviceLibraries {
public:
    // libnorrat.so and libtendra.so from folder when they are there, else through the loader's own
    // search (the program's run path, LD_LIBRARY_PATH, the system folders). Throws DeviceLibraryError
    // naming the library and the loader's reason when one cannot be loaded or lacks an export, or the
    // file and what is wrong with it when it, or a library it needs, is cut short or is no regular file
    // (refused before the loader opens it).
    static std::unique_ptr<DeviceLibraries> Load(const std::string& folder);
    // The two libraries from these files exactly.
    static std::unique_ptr<DeviceLibraries> LoadFiles(const std::string& norratPath, const std::string& tendraPath);

    ~DeviceLibraries();
    DeviceLibraries(const DeviceLibraries&) = delete;
    DeviceLibraries& operator=(const DeviceLibraries&) = delete;

    const DeviceExports& Exports() const { return m_exports; }

private:
    DeviceLibraries() = default;
    void BindAll();

    // Closed in reverse: the terminal's library first, then the printer's.
    platform::DynLib m_norrat;
    platform::DynLib m_tendra;
    DeviceExports m_exports;
};

// The folder of the running program ("" when it cannot be told).
std::string ProgramFolder();

}  // namespace dl::vexlo
