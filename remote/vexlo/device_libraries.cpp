#include "remote/vexlo/device_libraries.h"

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace dl::vexlo {
namespace {

constexpr const char kNorrat[] = "libnorrat.so";
constexpr const char kTendra[] = "libtendra.so";

std::string LoaderError() {
    const char* text = ::dlerror();
    return text ? text : "unknown reason";
}

void* Open(const std::string& path) {
    ::dlerror();
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) throw DeviceLibraryError("cannot load " + path + ": " + LoaderError());
    return handle;
}

// A library from the folder when the file is there, else by its bare name.
void* OpenFromFolderFirst(const std::string& folder, const char* name) {
    std::error_code ignored;
    if (!folder.empty()) {
        const std::filesystem::path beside = std::filesystem::path(folder) / name;
        if (std::filesystem::exists(beside, ignored)) return Open(beside.string());
    }
    return Open(name);
}

template <class Fn>
void Bind(void* handle, const char* library, const char* name, Fn& slot) {
    ::dlerror();
    void* symbol = ::dlsym(handle, name);
    if (!symbol) throw DeviceLibraryError(std::string(library) + " lacks " + name + ": " + LoaderError());
    slot = reinterpret_cast<Fn>(symbol);
}

}  // namespace

std::unique_ptr<DeviceLibraries> DeviceLibraries::Load(const std::string& folder) {
    std::unique_ptr<DeviceLibraries> libraries(new DeviceLibraries);
    libraries->m_norrat = OpenFromFolderFirst(folder, kNorrat);
    libraries->m_tendra = OpenFromFolderFirst(folder, kTendra);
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
#define DL_BIND_NORRAT(name) Bind(m_norrat, kNorrat, #name, e.name)
#define DL_BIND_TENDRA(name) Bind(m_tendra, kTendra, #name, e.name)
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

DeviceLibraries::~DeviceLibraries() {
    if (m_tendra) ::dlclose(m_tendra);
    if (m_norrat) ::dlclose(m_norrat);
}

std::string ProgramFolder() {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : self.parent_path().string();
}

}  // namespace dl::vexlo
