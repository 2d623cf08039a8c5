#include "remote/vexlo/library_file.h"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/dynlib.h"
#include "platform/unique_fd.h"

namespace dl::vexlo {
namespace {

using Ehdr = ElfW(Ehdr);
using Phdr = ElfW(Phdr);
using Dyn = ElfW(Dyn);

constexpr unsigned char kNativeClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
#if __BYTE_ORDER == __LITTLE_ENDIAN
constexpr unsigned char kNativeData = ELFDATA2LSB;
#else
constexpr unsigned char kNativeData = ELFDATA2MSB;
#endif
#if defined(__x86_64__)
constexpr int kNativeMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr int kNativeMachine = EM_AARCH64;
#elif defined(__i386__)
constexpr int kNativeMachine = EM_386;
#elif defined(__arm__)
constexpr int kNativeMachine = EM_ARM;
#else
constexpr int kNativeMachine = -1;  // any machine
#endif

// Bounds for what a damaged file may claim: more dynamic entries than any library has, and a longer
// name or run path than any file system takes.
constexpr std::size_t kMostDynamicEntries = 4096;
constexpr std::size_t kLongestString = 4096;

// Exactly length bytes at offset, else false.
bool ReadAt(int fd, void* into, std::size_t length, std::uint64_t offset) {
    auto* at = static_cast<unsigned char*>(into);
    while (length > 0) {
        const ssize_t n = ::pread(fd, at, length, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += n;
        length -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

LibraryFileCheck Truncated(const std::string& path, std::uint64_t size, const std::string& needs) {
    return {LibraryFileCheck::kTruncated,
            path + ": the file is truncated (" + std::to_string(size) + " bytes; its program headers " + needs + ")"};
}

LibraryFileCheck NotAFile(const std::string& path, mode_t mode) {
    const char* what = S_ISFIFO(mode)   ? "a FIFO"
                       : S_ISCHR(mode)  ? "a character device"
                       : S_ISBLK(mode)  ? "a block device"
                       : S_ISDIR(mode)  ? "a folder"
                       : S_ISSOCK(mode) ? "a socket"
                                        : "no regular file";
    return {LibraryFileCheck::kNotAFile, path + ": not a regular file (" + std::string(what) + ")"};
}

// What the loader reads from a library's dynamic section to go on: the libraries it needs, the name it
// answers to, and where it looks for what it needs.
struct Dynamic {
    std::vector<std::string> needed;
    std::string soname;
    std::optional<std::string> runPath;  // DT_RUNPATH, which makes the loader ignore DT_RPATH
    std::optional<std::string> rPath;
};

struct Inspection {
    LibraryFileCheck check;
    std::optional<std::pair<dev_t, ino_t>> file;  // the file's identity, once it could be looked at
    Dynamic dynamic;                              // for a loadable file whose dynamic section reads
};

// The string at offset of a string table of length bytes at tableAt in the file.
std::optional<std::string> ReadString(int fd, std::uint64_t tableAt, std::uint64_t length, std::uint64_t offset) {
    if (offset >= length) return std::nullopt;
    std::string text(static_cast<std::size_t>(std::min<std::uint64_t>(length - offset, kLongestString)), '\0');
    if (!ReadAt(fd, text.data(), text.size(), tableAt + offset)) return std::nullopt;
    const std::size_t end = text.find('\0');
    if (end == std::string::npos) return std::nullopt;
    text.resize(end);
    return text;
}

// The dynamic section of a file that holds all its loaded segments; false when it has none or it does
// not read (the loader then refuses the file, or maps no more for it).
bool ReadDynamic(int fd, std::uint64_t size, const std::vector<Phdr>& table, Dynamic& into) {
    const auto section = std::find_if(table.begin(), table.end(), [](const Phdr& p) { return p.p_type == PT_DYNAMIC; });
    if (section == table.end() || section->p_offset > size || section->p_filesz > size - section->p_offset)
        return false;
    std::vector<Dyn> entries(std::min<std::uint64_t>(section->p_filesz / sizeof(Dyn), kMostDynamicEntries));
    if (entries.empty() || !ReadAt(fd, entries.data(), entries.size() * sizeof(Dyn), section->p_offset)) return false;
    std::optional<std::uint64_t> strtab;
    std::uint64_t strsz = 0;
    std::vector<std::uint64_t> needed;
    std::optional<std::uint64_t> soname, runPath, rPath;
    for (const Dyn& entry : entries) {
        if (entry.d_tag == DT_NULL) break;
        const std::uint64_t value = entry.d_un.d_val;
        switch (entry.d_tag) {
            case DT_STRTAB: strtab = entry.d_un.d_ptr; break;
            case DT_STRSZ: strsz = value; break;
            case DT_NEEDED: needed.push_back(value); break;
            case DT_SONAME: soname = value; break;
            case DT_RUNPATH: runPath = value; break;
            case DT_RPATH: rPath = value; break;
            default: break;
        }
    }
    if (!strtab) return false;
    // The table's address, where a loaded segment maps it from the file.
    std::optional<std::uint64_t> tableAt;
    for (const Phdr& segment : table) {
        if (segment.p_type != PT_LOAD || *strtab < segment.p_vaddr || *strtab - segment.p_vaddr >= segment.p_filesz)
            continue;
        tableAt = segment.p_offset + (*strtab - segment.p_vaddr);
        strsz = std::min<std::uint64_t>(strsz, segment.p_filesz - (*strtab - segment.p_vaddr));
        break;
    }
    if (!tableAt) return false;
    Dynamic dynamic;
    for (const std::uint64_t offset : needed) {
        auto name = ReadString(fd, *tableAt, strsz, offset);
        if (!name) return false;
        dynamic.needed.push_back(std::move(*name));
    }
    if (soname) {
        auto name = ReadString(fd, *tableAt, strsz, *soname);
        if (!name) return false;
        dynamic.soname = std::move(*name);
    }
    if (runPath && !(dynamic.runPath = ReadString(fd, *tableAt, strsz, *runPath))) return false;
    if (rPath && !(dynamic.rPath = ReadString(fd, *tableAt, strsz, *rPath))) return false;
    into = std::move(dynamic);
    return true;
}

Inspection Inspect(const std::string& path) {
    Inspection result;
    const auto passedBy = [&] {
        result.check = {LibraryFileCheck::kPassedBy, ""};
        return result;
    };
    const auto refused = [&] {
        result.check = {LibraryFileCheck::kRefused, ""};
        return result;
    };
    // The type before any open: the loader's own open of a FIFO would wait for a writer.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return passedBy();
    result.file = std::make_pair(st.st_dev, st.st_ino);
    if (!S_ISREG(st.st_mode)) {
        result.check = NotAFile(path, st.st_mode);
        return result;
    }
    // Not blocking either: the name may have been given to a FIFO since.
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.Valid()) return passedBy();
    if (::fstat(fd.Get(), &st) != 0) return refused();
    result.file = std::make_pair(st.st_dev, st.st_ino);
    if (!S_ISREG(st.st_mode)) {
        result.check = NotAFile(path, st.st_mode);
        return result;
    }
    const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
    Ehdr header{};
    if (!ReadAt(fd.Get(), &header, sizeof header, 0) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0)
        return refused();
    if (header.e_ident[EI_CLASS] != kNativeClass || (kNativeMachine >= 0 && header.e_machine != kNativeMachine))
        return passedBy();
    if (header.e_ident[EI_DATA] != kNativeData || header.e_phentsize != sizeof(Phdr)) return refused();
    const std::uint64_t tableLength = std::uint64_t{header.e_phnum} * sizeof(Phdr);
    if (header.e_phoff > size || tableLength > size - header.e_phoff) {
        result.check = Truncated(
            path, size, "lie at " + std::to_string(header.e_phoff) + ", " + std::to_string(tableLength) + " bytes");
        return result;
    }
    std::vector<Phdr> table(header.e_phnum);
    if (!table.empty() && !ReadAt(fd.Get(), table.data(), tableLength, header.e_phoff)) return refused();
    // The end of the furthest loaded segment, saturated (an offset and a length that wrap map the
    // impossible). Both are widened before the sum: in a 32-bit file it would wrap at 2^32 and look
    // small.
    std::uint64_t mapped = 0;
    for (const Phdr& segment : table) {
        if (segment.p_type != PT_LOAD) continue;
        const std::uint64_t offset = segment.p_offset;
        const std::uint64_t length = segment.p_filesz;
        const std::uint64_t end = length > UINT64_MAX - offset ? UINT64_MAX : offset + length;
        if (end > mapped) mapped = end;
    }
    if (mapped > size) {
        result.check =
            Truncated(path, size,
                      "map " + (mapped == UINT64_MAX ? std::string("beyond 2^64") : std::to_string(mapped)) + " bytes");
        return result;
    }
    result.check = {LibraryFileCheck::kLoadable, ""};
    ReadDynamic(fd.Get(), size, table, result.dynamic);
    return result;
}

// A folder of a run path or of LD_LIBRARY_PATH with $ORIGIN (the folder of the object it belongs to)
// put in; nullopt for one with $LIB or $PLATFORM, which only the loader knows (or an $ORIGIN that
// cannot be told). Other words after a '$'
// are kept, as the loader keeps them.
std::optional<std::string> Expand(const std::string& entry, const std::string& origin) {
    std::string out;
    for (std::size_t at = 0; at < entry.size();) {
        if (entry[at] != '$') {
            out += entry[at++];
            continue;
        }
        std::string word;
        std::size_t next = at + 1;
        if (next < entry.size() && entry[next] == '{') {
            const std::size_t close = entry.find('}', next);
            if (close == std::string::npos) {
                out += entry[at++];
                continue;
            }
            word = entry.substr(next + 1, close - next - 1);
            next = close + 1;
        } else {
            while (next < entry.size() && (std::isalnum(static_cast<unsigned char>(entry[next])) || entry[next] == '_'))
                word += entry[next++];
        }
        if (word == "ORIGIN" && !origin.empty()) out += origin;
        else if (word == "ORIGIN" || word == "LIB" || word == "PLATFORM") return std::nullopt;
        else out += entry.substr(at, next - at);
        at = next;
    }
    return out;
}

// The folders of a search path in its order (an empty one is the working folder, as the loader reads
// it); nullopt marks one that cannot be told.
using Folders = std::vector<std::optional<std::string>>;

Folders SplitPath(const std::string& path, const char* separators, const std::string& origin) {
    Folders folders;
    std::size_t at = 0;
    while (true) {
        const std::size_t end = path.find_first_of(separators, at);
        const std::string entry = path.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (entry.empty()) folders.emplace_back(std::string());
        else if (auto folder = Expand(entry, origin)) {
            if (!folder->empty()) folders.push_back(std::move(folder));  // expanded to nothing: dropped
        } else {
            folders.emplace_back(std::nullopt);
        }
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return folders;
}

// A folder as the loader lists its search path: without trailing slashes, "." for the working folder.
std::string Listed(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder.empty() ? "." : folder;
}

std::string Join(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

std::string FolderOfFile(const std::string& path) {
    std::error_code ignored;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ignored);
    return absolute.parent_path().string();
}

// One load walked as the loader walks it.
class LoadWalk {
public:
    LoadWalk() {
        // The program, whose run path the loader searches for its own loads and (as DT_RPATH) for
        // those of every library it loads.
        std::error_code error;
        const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
        Library program;
        program.path = "/proc/self/exe";
        program.origin = error ? std::string() : self.parent_path().string();
        program.dynamic = Inspect(program.path).dynamic;
        m_libraries.push_back(std::move(program));
        const Library& main = m_libraries.front();

        // LD_LIBRARY_PATH as the loader read it at the start (it ignores it in a program run with
        // more rights than its caller).
        const char* libraryPath = ::getauxval(AT_SECURE) ? nullptr : std::getenv("LD_LIBRARY_PATH");
        if (libraryPath && *libraryPath) m_libraryPath = SplitPath(libraryPath, ":;", main.origin);

        // The system folders: the loader's own list for the program without the program's run path
        // and LD_LIBRARY_PATH.
        std::set<std::string> notSystem;
        std::vector<Folders> programs = {m_libraryPath};
        for (const auto& path : {main.dynamic.runPath, main.dynamic.rPath})
            if (path) programs.push_back(SplitPath(*path, ":", main.origin));
        for (const Folders& folders : programs)
            for (const auto& folder : folders)
                if (folder) notSystem.insert(Listed(*folder));
        for (const std::string& folder : platform::DynLib::ProgramSearchFolders())
            if (!notSystem.count(Listed(folder))) m_system.emplace_back(folder == "." ? std::string() : folder);

        // What is loaded already: a library of such a name or file is never looked for again.
        for (const std::string& name : platform::DynLib::LoadedFiles()) {
            m_names.insert(name);
            const Inspection loaded = Inspect(name);
            if (loaded.check.kind != LibraryFileCheck::kLoadable) continue;
            m_files.insert(*loaded.file);
            if (!loaded.dynamic.soname.empty()) m_names.insert(loaded.dynamic.soname);
        }
    }

    LibraryFileCheck Run(const std::string& file) {
        const LibraryFileCheck fine{LibraryFileCheck::kLoadable, ""};
        std::optional<LibraryFileCheck> stop = Take(file, 0);
        // Breadth first, as the loader maps what a library needs: each library's needs in their order,
        // looked for from that library.
        for (std::size_t i = 1; !stop && i < m_libraries.size(); ++i) {
            const std::vector<std::string> needed = m_libraries[i].dynamic.needed;
            for (const std::string& name : needed) {
                stop = Take(name, i);
                if (stop) break;
            }
        }
        return stop ? *stop : fine;
    }

private:
    struct Library {
        std::string path;
        std::string origin;  // $ORIGIN: its folder as it was found, not following links
        Dynamic dynamic;
        std::size_t loader = 0;  // the library that needs it (0: the program)
    };

    // The folders the loader searches for a plain name that requester loads or needs: the DT_RPATH of
    // the requester and of each library up its chain to the program (where the requester has no
    // DT_RUNPATH; a library's own DT_RPATH counts only without a DT_RUNPATH of its own),
    // LD_LIBRARY_PATH, the requester's DT_RUNPATH, then (after the loader's cache) the system folders.
    Folders SearchFolders(std::size_t requester) const {
        Folders folders;
        const auto append = [&](const Folders& more) { folders.insert(folders.end(), more.begin(), more.end()); };
        const Library& library = m_libraries[requester];
        if (!library.dynamic.runPath) {
            for (std::size_t at = requester;; at = m_libraries[at].loader) {
                const Library& up = m_libraries[at];
                if (!up.dynamic.runPath && up.dynamic.rPath) append(SplitPath(*up.dynamic.rPath, ":", up.origin));
                if (at == 0) break;
            }
        }
        append(m_libraryPath);
        if (library.dynamic.runPath) append(SplitPath(*library.dynamic.runPath, ":", library.origin));
        append(m_system);
        return folders;
    }

    // The library of this name that requester loads or needs, looked at as the loader would map it;
    // a reason to stop the walk (a damaged file, or one the loader refuses itself), or nothing.
    std::optional<LibraryFileCheck> Take(const std::string& name, std::size_t requester) {
        if (m_names.count(name)) return std::nullopt;  // mapped already, under this name
        std::string path;
        Inspection found;
        if (name.find('/') != std::string::npos) {
            const auto expanded = Expand(name, m_libraries[requester].origin);
            if (!expanded) return std::nullopt;
            path = *expanded;
            found = Inspect(path);
            if (found.check.kind == LibraryFileCheck::kPassedBy) return std::nullopt;  // the loader tells
        } else {
            bool any = false;
            for (const auto& folder : SearchFolders(requester)) {
                if (!folder) return std::nullopt;  // a folder only the loader knows comes first
                path = Join(*folder, name);
                found = Inspect(path);
                if (found.check.kind != LibraryFileCheck::kPassedBy) {
                    any = true;
                    break;
                }
            }
            if (!any) return std::nullopt;  // in the loader's cache, or nowhere: the loader tells
        }
        // A file mapped already under another name is not mapped again.
        if (found.file && m_files.count(*found.file)) {
            m_names.insert(name);
            return std::nullopt;
        }
        switch (found.check.kind) {
            case LibraryFileCheck::kTruncated:
            case LibraryFileCheck::kNotAFile:
                if (requester != 0) found.check.why += " (needed by " + m_libraries[requester].path + ")";
                return found.check;
            case LibraryFileCheck::kLoadable: break;
            default: return LibraryFileCheck{LibraryFileCheck::kLoadable, ""};  // the loader refuses it
        }
        m_names.insert(name);
        if (!found.dynamic.soname.empty()) m_names.insert(found.dynamic.soname);
        if (found.file) m_files.insert(*found.file);
        m_libraries.push_back(Library{path, FolderOfFile(path), std::move(found.dynamic), requester});
        return std::nullopt;
    }

    std::vector<Library> m_libraries;  // [0]: the program; then in the order the loader maps them
    Folders m_libraryPath;
    Folders m_system;
    std::set<std::string> m_names;
    std::set<std::pair<dev_t, ino_t>> m_files;
};

}  // namespace

LibraryFileCheck CheckLibraryFile(const std::string& path) { return Inspect(path).check; }

LibraryFileCheck CheckLoad(const std::string& file) { return LoadWalk().Run(file); }

}  // namespace dl::vexlo
