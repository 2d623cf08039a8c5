#include "core/traffic_dump.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>

#include "platform/fs.h"

namespace {

struct DumpKind {
    const char* prefix;
    std::atomic<int> counter{0};
};

DumpKind g_sent{"/TQS_"};
DumpKind g_received{"/TQR_"};
DumpKind g_trace{"/TQT_"};
DumpKind g_readUntil{"/TQX_"};

void Dump(DumpKind& kind, const CChrArr& data) {
    const std::string folder = dl::platform::TempFolder();
    if (folder.empty() || folder.size() > 260) return;
    const int digit = kind.counter.load();
    FilePtr file = CreatePrivateFile(folder + kind.prefix + std::to_string(digit) + ".dat");
    if (!file) return;
    if (data.GetLength() > 0) std::fwrite(data.GetData(), 1, static_cast<std::size_t>(data.GetLength()), file.get());
    kind.counter.store((digit + 1) % 10);
}

}  // namespace

FilePtr CreatePrivateFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    std::FILE* f = ::fdopen(fd, "wb");
    if (!f) ::close(fd);
    return FilePtr(f);
}

void DumpSent(const CChrArr& data) { Dump(g_sent, data); }
void DumpReceived(const CChrArr& data) { Dump(g_received, data); }
void DumpTrace(const CChrArr& data) { Dump(g_trace, data); }
void DumpReadUntil(const CChrArr& data) { Dump(g_readUntil, data); }
