#include "core/traffic_dump.h"

#include <unistd.h>

#include <cerrno>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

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

struct PendingWrite {
    std::string path;
    std::string data;
    bool append;
};

void WriteAll(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

void Perform(const PendingWrite& w) {
    const int fd = dl::platform::OpenOwnFileForWriting(w.path, !w.append);
    if (fd < 0) return;
    if (w.append) ::lseek(fd, 0, SEEK_END);
    WriteAll(fd, w.data);
    ::close(fd);
}

// The one writer thread of the library. Pending replacements of one dump file collapse into the
// newest (the file would end with it anyway), so at most one entry per dump name waits; appends
// are kept in order up to a bound, beyond which they are dropped as an unwritable dump would be.
class CDumpWriter {
public:
    ~CDumpWriter() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_bStop = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable()) m_thread.join();
    }

    void Post(PendingWrite w) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_bStop) return;
            if (!w.append) {
                for (auto& q : m_queue) {
                    if (!q.append && q.path == w.path) {
                        q.data = std::move(w.data);
                        return;
                    }
                }
            } else if (m_queue.size() >= kMaxPending) {
                return;
            }
            m_queue.push_back(std::move(w));
            ++m_nPosted;
            if (!m_thread.joinable()) {
                try {
                    m_thread = std::thread(&CDumpWriter::Run, this);
                } catch (...) {
                    m_queue.clear();  // no writer: dumps are best effort
                    m_nWritten = m_nPosted;
                    return;
                }
            }
        }
        m_wake.notify_one();
    }

    void Flush() {
        std::unique_lock<std::mutex> lock(m_mutex);
        const unsigned long long target = m_nPosted;
        m_done.wait(lock, [&] { return m_nWritten >= target || !m_thread.joinable(); });
    }

private:
    static constexpr std::size_t kMaxPending = 4096;

    void Run() {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [&] { return m_bStop || !m_queue.empty(); });
            if (m_queue.empty()) return;  // stopping with nothing left
            PendingWrite w = std::move(m_queue.front());
            m_queue.pop_front();
            lock.unlock();
            Perform(w);
            lock.lock();
            ++m_nWritten;
            m_done.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::deque<PendingWrite> m_queue;
    // Every post that reached the queue counts once, a collapsed one not again; written counts
    // what the writer finished, so a flush waits for what was posted before it.
    unsigned long long m_nPosted = 0;
    unsigned long long m_nWritten = 0;
    bool m_bStop = false;
    std::thread m_thread;
};

CDumpWriter& Writer() {
    static CDumpWriter writer;
    return writer;
}

void Dump(DumpKind& kind, const CChrArr& data) {
    const std::string folder = dl::platform::TempFolder();
    if (folder.empty() || folder.size() > 260) return;
    const int digit = kind.counter.load();
    std::string bytes;
    if (data.GetLength() > 0)
        bytes.assign(reinterpret_cast<const char*>(data.GetData()), static_cast<std::size_t>(data.GetLength()));
    Writer().Post({folder + kind.prefix + std::to_string(digit) + ".dat", std::move(bytes), false});
    kind.counter.store((digit + 1) % 10);
}

}  // namespace

void DumpSent(const CChrArr& data) { Dump(g_sent, data); }
void DumpReceived(const CChrArr& data) { Dump(g_received, data); }
void DumpTrace(const CChrArr& data) { Dump(g_trace, data); }
void DumpReadUntil(const CChrArr& data) { Dump(g_readUntil, data); }

void AppendToFileLater(const std::string& path, std::string_view text) {
    Writer().Post({path, std::string(text), true});
}

void FlushTrafficDumps() { Writer().Flush(); }

void PrepareTrafficDumps() { Writer(); }
