/*
 * Wraps dlopen, dlsym and dlinfo for DynLib. Open and OpenBeside produce a handle that owns one
 * dlopen reference; the move operations hand that reference on, and Close or the destructor drops
 * it exactly once. Symbol and SymbolByOrdinal clear dlerror first so that an older message is not
 * reported, and they turn failures into DynLibError texts that name the file and the export.
 * FolderOf, ProgramSearchFolders and LoadedFiles only ask the loader about objects already mapped.
 */
#include "platform/dynlib.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <system_error>

#ifndef DL_INSTALL_LIBDIR
#error "DL_INSTALL_LIBDIR (the install folder of the libraries) comes from the build"
#endif

namespace dl::platform {
namespace {

std::string LoaderError() {
    const char* text = ::dlerror();
    return text ? text : "unknown reason";
}

std::string ParentFolder(const std::filesystem::path& file) {
    // A relative name from the loader does not tell where the file lives, so it gives the empty
    // folder.
    return file.is_absolute() ? file.parent_path().string() : std::string();
}

bool IsFile(const std::string& path) {
    std::error_code ignored;
    return std::filesystem::exists(path, ignored);
}

}  // namespace

DynLib::DynLib(DynLib&& other) noexcept
    : m_handle(std::exchange(other.m_handle, nullptr)), m_path(std::move(other.m_path)) {
    // A moved-from string holds no guaranteed value; clearing it makes the source report an empty
    // Path().
    other.m_path.clear();
}

DynLib& DynLib::operator=(DynLib&& other) noexcept {
    if (this != &other) {
        // The library held before is closed before the other's is taken, and the self-check keeps
        // a self-move from closing the handle it would keep.
        Close();
        m_handle = std::exchange(other.m_handle, nullptr);
        m_path = std::move(other.m_path);
        other.m_path.clear();
    }
    return *this;
}

void DynLib::Close() noexcept {
    if (void* handle = std::exchange(m_handle, nullptr)) ::dlclose(handle);
    m_path.clear();
}

DynLib DynLib::Open(const std::string& file, Unload unload) {
    if (file.empty()) throw DynLibError("cannot load a library without a file name");
    int flags = RTLD_NOW | RTLD_LOCAL;
    // RTLD_NODELETE keeps the mapping after dlclose, so closing the handle still leaves the
    // library's code and objects valid.
    if (unload == Unload::Never) flags |= RTLD_NODELETE;
    ::dlerror();
    void* handle = ::dlopen(file.c_str(), flags);
    if (!handle) throw DynLibError("cannot load " + file + ": " + LoaderError());
    return DynLib(handle, file);
}

DynLib DynLib::OpenBeside(const void* anchor, const std::string& fileName, Unload unload) {
    if (fileName.empty() || fileName.find('/') != std::string::npos)
        throw DynLibError("cannot load \"" + fileName + "\": a plain file name is needed to look beside a library");
    std::string searched;
    // The anchor's folder is tried before the install folder. An empty or relative folder is
    // skipped and left out of the error text, so two misses read "not found in /a nor in /b".
    for (const std::string& folder : {FolderOf(anchor), std::string(InstallFolder())}) {
        if (folder.empty() || folder.front() != '/') continue;
        const std::string path = folder + "/" + fileName;
        // If the file exists but fails to load, Open's error propagates, and the second folder is
        // never tried.
        if (IsFile(path)) return Open(path, unload);
        if (!searched.empty()) searched += " nor in ";
        searched += folder;
    }
    if (searched.empty()) searched = "no folder (the calling library's folder is unknown)";
    throw DynLibError("cannot load " + fileName + ": not found in " + searched);
}

std::string DynLib::FolderOf(const void* address) {
    Dl_info info{};
    link_map* map = nullptr;
    if (!address || !::dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP)) return "";
    // The program's own entry in the loader's list has an empty name; where it lives is told by the
    // kernel (as the loader tells it for the program's $ORIGIN).
    if (map && map->l_name && !map->l_name[0]) {
        std::error_code error;
        const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
        return error ? std::string() : ParentFolder(self);
    }
    // Otherwise dli_fname is the name the object was loaded by, and ParentFolder rejects it when
    // it is relative.
    return info.dli_fname ? ParentFolder(info.dli_fname) : std::string();
}

const char* DynLib::InstallFolder() { return DL_INSTALL_LIBDIR; }

void* DynLib::Symbol(const char* name) const {
    if (!m_handle) throw DynLibError(std::string("no library is open to take ") + name + " from");
    ::dlerror();
    void* symbol = ::dlsym(m_handle, name);
    if (!symbol) throw DynLibError(m_path + " has no export " + name + ": " + LoaderError());
    return symbol;
}

void* DynLib::SymbolByOrdinal(std::span<const DynLibOrdinal> table, unsigned ordinal) const {
    for (const DynLibOrdinal& row : table) {
        if (row.ordinal != ordinal) continue;
        try {
            return Symbol(row.name);
        } catch (const DynLibError& e) {
            throw DynLibError(std::string(e.what()) + " (ordinal " + std::to_string(ordinal) + ")");
        }
    }
    throw DynLibError((m_path.empty() ? std::string("the library") : m_path) + ": ordinal " + std::to_string(ordinal) +
                      " is not in its ordinal table");
}

void KeepLibraryLoaded(const void* address) {
    Dl_info info{};
    link_map* map = nullptr;
    // dladdr1 fails for an address that no loaded object holds, and then nothing is done.
    if (!::dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP)) return;
    if (!map || !map->l_name || !map->l_name[0]) return;  // the program: mapped until the end anyway
    // Takes a reference that is never given back, and marks the library never to be unloaded.
    ::dlopen(map->l_name, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
}

std::vector<std::string> DynLib::ProgramSearchFolders() {
    std::vector<std::string> folders;
    void* self = ::dlopen(nullptr, RTLD_LAZY);
    if (!self) return folders;
    Dl_serinfo sizes{};
    // The first dlinfo call only reports the buffer size and entry count, and both must be written
    // into the record before the second call fills it.
    if (::dlinfo(self, RTLD_DI_SERINFOSIZE, &sizes) == 0 && sizes.dls_size >= sizeof(Dl_serinfo)) {
        // Aligned for the record, whose strings follow it in the same buffer.
        const auto buffer = std::make_unique<std::max_align_t[]>((sizes.dls_size + sizeof(std::max_align_t) - 1) /
                                                                 sizeof(std::max_align_t));
        // The size is rounded up to whole max_align_t units; for example, 100 bytes with 16-byte
        // units gives 7 units, or 112 bytes.
        auto* list = reinterpret_cast<Dl_serinfo*>(buffer.get());
        list->dls_size = sizes.dls_size;
        list->dls_cnt = sizes.dls_cnt;
        if (::dlinfo(self, RTLD_DI_SERINFO, list) == 0)
            for (unsigned i = 0; i < list->dls_cnt; ++i)
                folders.emplace_back(list->dls_serpath[i].dls_name ? list->dls_serpath[i].dls_name : "");
    }
    ::dlclose(self);
    return folders;
}

std::vector<std::string> DynLib::LoadedFiles() {
    std::vector<std::string> files;
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* into) {
            // An empty name marks the program's own entry; returning 0 lets dl_iterate_phdr go on
            // to the next object.
            if (info->dlpi_name && info->dlpi_name[0])
                static_cast<std::vector<std::string>*>(into)->emplace_back(info->dlpi_name);
            return 0;
        },
        &files);
    return files;
}

}  // namespace dl::platform
