#include "remote/vexlo/library_file.h"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/dynlib.h"
#include "platform/unique_fd.h"

namespace dl::vexlo {
namespace {

using Ehdr = ElfW(Ehdr);
using Phdr = ElfW(Phdr);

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

}  // namespace

LibraryFileCheck CheckLibraryFile(const std::string& path) {
    const LibraryFileCheck passedBy{LibraryFileCheck::kPassedBy, ""}, refused{LibraryFileCheck::kRefused, ""};
    // Not blocking: a FIFO under the library's name must not hold the start.
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.Valid()) return passedBy;
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return refused;
    const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
    Ehdr header{};
    if (!ReadAt(fd.Get(), &header, sizeof header, 0) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0)
        return refused;
    if (header.e_ident[EI_CLASS] != kNativeClass || (kNativeMachine >= 0 && header.e_machine != kNativeMachine))
        return passedBy;
    if (header.e_ident[EI_DATA] != kNativeData || header.e_phentsize != sizeof(Phdr)) return refused;
    const std::uint64_t tableLength = std::uint64_t{header.e_phnum} * sizeof(Phdr);
    if (header.e_phoff > size || tableLength > size - header.e_phoff)
        return Truncated(path, size,
                         "lie at " + std::to_string(header.e_phoff) + ", " + std::to_string(tableLength) + " bytes");
    std::vector<Phdr> table(header.e_phnum);
    if (!table.empty() && !ReadAt(fd.Get(), table.data(), tableLength, header.e_phoff)) return refused;
    // The end of the furthest loaded segment, saturated (an offset and a length that wrap map the
    // impossible).
    std::uint64_t mapped = 0;
    for (const Phdr& segment : table) {
        if (segment.p_type != PT_LOAD) continue;
        const std::uint64_t end =
            segment.p_filesz > UINT64_MAX - segment.p_offset ? UINT64_MAX : segment.p_offset + segment.p_filesz;
        if (end > mapped) mapped = end;
    }
    if (mapped > size)
        return Truncated(
            path, size,
            "map " + (mapped == UINT64_MAX ? std::string("beyond 2^64") : std::to_string(mapped)) + " bytes");
    return {LibraryFileCheck::kLoadable, ""};
}

std::string FileTheLoaderFinds(const std::string& fileName) {
    for (const std::string& folder : platform::DynLib::ProgramSearchFolders()) {
        const std::string path = folder.empty() ? fileName : folder + (folder.back() == '/' ? "" : "/") + fileName;
        if (CheckLibraryFile(path).kind != LibraryFileCheck::kPassedBy) return path;
    }
    return "";
}

}  // namespace dl::vexlo
