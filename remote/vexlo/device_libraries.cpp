/*
 * Loads the printer's and the terminal's libraries and binds every DeviceExports slot by name
 * through the handle of its own library. Before each open, CheckLoad walks the load the way the
 * loader would, so a truncated or non-regular file is refused with a DeviceLibraryError. That
 * holds for the library itself and for any library it needs. Loader and binding errors are
 * rethrown as DeviceLibraryError too. Load prefers files in the given folder; LoadFiles uses exact
 * paths.
 */
#include "remote/vexlo/device_libraries.h"

#include <filesystem>
#include <system_error>

#include "platform/dynlib.h"
#include "remote/vexlo/library_file.h"

namespace dl::vexlo {
namespace {

constexpr const char kNorrat[] = "libnorrat.so";
constexpr const char kTendra[] = "libtendra.so";

platform::DynLib Open(const std::string& path) {
    // A file cut short, or no regular file, is refused before the loader touches it (the loader would
    // end the program on SIGBUS, or wait on a FIFO for ever): the library and each library it needs,
    // where the loader would find them.
    const LibraryFileCheck check = CheckLoad(path);
    // Any other result of the walk goes on to the loader, which gives its own reason if it fails.
    if (check.kind == LibraryFileCheck::kTruncated || check.kind == LibraryFileCheck::kNotAFile)
        throw DeviceLibraryError("cannot load " + path + ": " + check.why);
    try {
        return platform::DynLib::Open(path);
    } catch (const platform::DynLibError& e) {
        throw DeviceLibraryError(e.what());
    }
}

// A library from the folder when the file is there, else by its bare name.
platform::DynLib OpenFromFolderFirst(const std::string& folder, const char* name) {
    // Errors from exists are ignored: an unreadable folder or a dangling link counts as no file
    // there.
    std::error_code ignored;
    if (!folder.empty()) {
        const std::filesystem::path beside = std::filesystem::path(folder) / name;
        if (std::filesystem::exists(beside, ignored)) return Open(beside.string());
    }
    // For a bare name, CheckLoad looks through the search folders in the loader's order.
    return Open(name);
}

template <class Fn>
void Bind(const platform::DynLib& library, const char* name, Fn& slot) {
    try {
        library.Bind(name, slot);
    } catch (const platform::DynLibError& e) {
        throw DeviceLibraryError(e.what());
    }
}

}  // namespace

std::unique_ptr<DeviceLibraries> DeviceLibraries::Load(const std::string& folder) {
    // Plain new, because the constructor is private and std::make_unique could not reach it.
    std::unique_ptr<DeviceLibraries> libraries(new DeviceLibraries);
    libraries->m_norrat = OpenFromFolderFirst(folder, kNorrat);
    // When this throws, the unique_ptr destroys the object, closing libnorrat already opened.
    libraries->m_tendra = OpenFromFolderFirst(folder, kTendra);
    // Binding stops at the first missing export with a DeviceLibraryError, and both libraries are
    // closed with the object.
    libraries->BindAll();
    return libraries;
}

std::unique_ptr<DeviceLibraries> DeviceLibraries::LoadFiles(const std::string& norratPath,
                                                            const std::string& tendraPath) {
    std::unique_ptr<DeviceLibraries> libraries(new DeviceLibraries);
    libraries->m_norrat = Open(norratPath);
    libraries->m_tendra = Open(tendraPath);
    libraries->BindAll();
    return libraries;
}

void DeviceLibraries::BindAll() {
    DeviceExports& e = m_exports;
// The macros stringize the field name, so each slot is bound to the export of exactly that name.
#define DL_BIND_NORRAT(name) Bind(m_norrat, #name, e.name)
#define DL_BIND_TENDRA(name) Bind(m_tendra, #name, e.name)
    DL_BIND_NORRAT(FPrnCreate);
    DL_BIND_NORRAT(FPrnDelete);
    DL_BIND_NORRAT(FPrnOpenBill);
    DL_BIND_NORRAT(FPrnEndBill);
    DL_BIND_NORRAT(FPrnCancelBill);
    DL_BIND_NORRAT(FPrnOpenDrawer);
    DL_BIND_NORRAT(FPrnPrintItem);
    DL_BIND_NORRAT(FPrnPrintBill);
    DL_BIND_NORRAT(FPrnReadStatus);
    DL_BIND_NORRAT(FPrnReport);
    DL_BIND_NORRAT(FPrnCheckPLU);
    DL_BIND_NORRAT(FPrnPrintNoFisc);
    DL_BIND_NORRAT(FPrnToDo);
    DL_BIND_NORRAT(FPrnPgm);
    DL_BIND_NORRAT(FPrnReadVAT);
    DL_BIND_NORRAT(FPrnIsDone);
    DL_BIND_NORRAT(FPrnBreakJob);
    DL_BIND_NORRAT(FPrnError);
    DL_BIND_NORRAT(FPrnErrMsg);
    DL_BIND_TENDRA(EftCreate);
    DL_BIND_TENDRA(EftDelete);
    DL_BIND_TENDRA(EftReadStatus);
    DL_BIND_TENDRA(EftReport);
    DL_BIND_TENDRA(EftDoTransaction);
    DL_BIND_TENDRA(EftGetTransactionResponse);
    DL_BIND_TENDRA(EftIsDone);
    DL_BIND_TENDRA(EftBreakJob);
    DL_BIND_TENDRA(EftError);
    DL_BIND_TENDRA(EftErrMsg);
#undef DL_BIND_NORRAT
#undef DL_BIND_TENDRA
}

DeviceLibraries::~DeviceLibraries() = default;

std::string ProgramFolder() {
    std::error_code error;
    // When the link cannot be read, the result is "" and Load then searches by bare name only.
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : self.parent_path().string();
}

}  // namespace dl::vexlo
