// DynLib: a library opened at run time, the one way the device layer loads one (a sibling service
// library, an outside vendor library, a provider of automation objects).
//
// - Where: a file path exactly as given, or a plain file name beside a given library: the folder of
//   the library (or program) that holds a given address, as `$ORIGIN` means it, then the folder the
//   libraries are installed to. Never the working folder: a library there could be anybody's.
// - How: every symbol is resolved at load time and kept local to the library (RTLD_NOW | RTLD_LOCAL),
//   so two libraries that carry the same core code never resolve each other's symbols or singletons,
//   and a library that cannot resolve its own imports fails to load instead of failing at a call.
// - Exports are bound by name, or by ordinal through the caller's ordinal table (the export name that
//   answers for each ordinal). Every failure throws DynLibError, whose text names the file and, for a
//   missing export, the export: ready for a log line or a message box. Callers that must not throw
//   (the C exports) catch it at their boundary.
// - The handle is RAII: movable, not copyable, and the library is closed exactly once, when the last
//   owner goes (or at Close()).
#pragma once

#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace dl::platform {

class DynLibError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One row of an ordinal table: the export that answers for an ordinal.
struct DynLibOrdinal {
    unsigned ordinal;
    const char* name;
};

class DynLib {
public:
    // Never: the library stays mapped after the handle closes (RTLD_NODELETE), for a library whose
    // objects or late-returning calls may outlive the handle.
    enum class Unload { OnClose, Never };

    // An empty handle: holds no library.
    DynLib() = default;
    ~DynLib() { Close(); }
    DynLib(DynLib&& other) noexcept;
    DynLib& operator=(DynLib&& other) noexcept;
    DynLib(const DynLib&) = delete;
    DynLib& operator=(const DynLib&) = delete;

    // The library in this file. A path (with a '/') is opened exactly as given; a bare file name goes
    // through the system loader's own search (the run path of the loading object, LD_LIBRARY_PATH, the
    // system folders), which never looks in the working folder by itself.
    static DynLib Open(const std::string& file, Unload unload = Unload::OnClose);

    // The library named fileName (a plain file name, no folder) from the folder of the library that
    // holds anchor (any function or object of it; the program's own folder for an address in the
    // program), else from the install folder. The first folder that has the file is taken; its load
    // failing is an error, not a reason to try the next.
    static DynLib OpenBeside(const void* anchor, const std::string& fileName, Unload unload = Unload::OnClose);

    // The folder of the library or program holding address, as an absolute path without a trailing
    // separator; "" when it cannot be told (no object holds it, or it was loaded by a relative path).
    static std::string FolderOf(const void* address);
    // The folder `cmake --install` puts the libraries in.
    static const char* InstallFolder();
    // The folders the system loader searches, in its order, for a plain file name that the program
    // itself loads (its run path, LD_LIBRARY_PATH, the system folders; an empty entry is the working
    // folder, as the loader reads it). The loader's cache is not among them.
    static std::vector<std::string> ProgramSearchFolders();
    // The files of the objects loaded in the process now, as the loader names them (the names a later
    // load matches before it searches); the program itself, which has no name there, is left out.
    static std::vector<std::string> LoadedFiles();

    bool IsOpen() const { return m_handle != nullptr; }
    // The file as opened ("" for an empty handle).
    const std::string& Path() const { return m_path; }

    // The address of an export; throws DynLibError naming the export and the library when it has none.
    void* Symbol(const char* name) const;
    // The address of the export the table names for ordinal; throws DynLibError when the table has no
    // such ordinal or the library lacks the export (naming both, and the library).
    void* SymbolByOrdinal(std::span<const DynLibOrdinal> table, unsigned ordinal) const;

    // The same, into a typed function pointer.
    template <class Fn>
    void Bind(const char* name, Fn*& slot) const {
        slot = reinterpret_cast<Fn*>(Symbol(name));
    }
    template <class Fn>
    void BindOrdinal(std::span<const DynLibOrdinal> table, unsigned ordinal, Fn*& slot) const {
        slot = reinterpret_cast<Fn*>(SymbolByOrdinal(table, ordinal));
    }

    // Closes the library now (once; nothing when empty). Everything bound from it is void afterwards.
    void Close() noexcept;

private:
    DynLib(void* handle, std::string path) : m_handle(handle), m_path(std::move(path)) {}

    void* m_handle = nullptr;
    std::string m_path;
};

// Keeps the library holding address mapped until the process ends, whoever closes it: for code that
// leaves a thread running which may return into that library later. Nothing for the program itself.
void KeepLibraryLoaded(const void* address);

}  // namespace dl::platform
