#include "core/traffic_dump.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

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

DumpKind* const g_kinds[] = {&g_sent, &g_received, &g_trace, &g_readUntil};  // by TrafficDump

struct PendingWrite {
    std::string path;
    std::string data;
    bool append;
};

// The count written.
std::size_t WriteAll(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

void Perform(const PendingWrite& w) {
    // A dump file is overwritten in place and cut only where the old content was longer: the
    // rotating files mostly get a frame of the same size again, and emptying a file first makes
    // the file system free its blocks and take them again on every dump.
    const int fd = dl::platform::OpenOwnFileForWriting(w.path, false);
    if (fd < 0) return;
    if (w.append) ::lseek(fd, 0, SEEK_END);
    const auto written = static_cast<off_t>(WriteAll(fd, w.data));
    if (!w.append) {
        struct stat st {};
        if (::fstat(fd, &st) != 0 || st.st_size > written) (void)!::ftruncate(fd, written);
    }
    ::close(fd);
}

// The one writer thread of the library. Pending replacements of one dump file collapse into the
// newest (the file would end with it anyway), so at most one entry per dump name waits; appends
// are kept in order up to a bound, beyond which they are dropped as an unwritable dump would be.
//
// The hand-overs are batched: a post wakes the writer only when it sleeps with nothing to do, and
// the writer then lets the job go on handing over for a while (kGather) before it writes all that
// came, so that an exchange of many small frames costs the job one wake-up of the writer, not one
// per frame. A flush, a full batch or the end of the library cuts the gathering short.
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
        bool wake = false;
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
            // The writer asleep without work needs the wake; a gathering one takes this post with
            // the rest when its time is up, unless the batch is full already.
            wake = m_bIdle || (m_bGathering && m_queue.size() == kBatch);
            if (m_bIdle) m_bIdle = false;
        }
        if (wake) m_wake.notify_one();
    }

    // The masked traffic of the links alive now, so that a job's end can hand over what its
    // thread left held back.
    void Register(CMaskedTraffic* masked) {
        std::lock_guard<std::mutex> lock(m_maskedMutex);
        m_masked.push_back(masked);
    }
    void Unregister(CMaskedTraffic* masked) {
        std::lock_guard<std::mutex> lock(m_maskedMutex);
        std::erase(m_masked, masked);
    }
    void ReleaseFedBy(std::thread::id thread) {
        std::lock_guard<std::mutex> lock(m_maskedMutex);
        for (CMaskedTraffic* masked : m_masked) masked->ReleaseIfFedBy(thread);
    }

    void Flush() {
        std::unique_lock<std::mutex> lock(m_mutex);
        const unsigned long long target = m_nPosted;
        const auto written = [&] { return m_nWritten >= target || !m_thread.joinable(); };
        if (written()) return;
        ++m_nFlushing;
        m_wake.notify_one();
        m_done.wait(lock, written);
        --m_nFlushing;
    }

private:
    static constexpr std::size_t kMaxPending = 4096;
    static constexpr std::size_t kBatch = 256;
    static constexpr std::chrono::milliseconds kGather{250};

    void Run() {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_bIdle = true;
            m_wake.wait(lock, [&] { return m_bStop || !m_queue.empty(); });
            m_bIdle = false;
            if (m_queue.empty()) return;  // stopping with nothing left
            m_bGathering = true;
            m_wake.wait_for(lock, kGather, [&] { return m_bStop || m_nFlushing > 0 || m_queue.size() >= kBatch; });
            m_bGathering = false;
            std::deque<PendingWrite> batch;
            batch.swap(m_queue);
            lock.unlock();
            for (const PendingWrite& w : batch) Perform(w);
            lock.lock();
            m_nWritten += batch.size();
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
    bool m_bIdle = false;       // the writer waits for a post, without a time limit
    bool m_bGathering = false;  // the writer lets posts gather before it writes them
    int m_nFlushing = 0;        // flushes waiting for the writer
    std::thread m_thread;

    std::mutex m_maskedMutex;  // taken before a CMaskedTraffic's own, never after
    std::vector<CMaskedTraffic*> m_masked;
};

CDumpWriter& Writer() {
    static CDumpWriter writer;
    return writer;
}

std::string Bytes(const CChrArr& data) {
    if (data.GetLength() <= 0) return {};
    return std::string(reinterpret_cast<const char*>(data.GetData()), static_cast<std::size_t>(data.GetLength()));
}

void Dump(DumpKind& kind, std::string bytes) {
    const std::string folder = dl::platform::TempFolder();
    if (folder.empty() || folder.size() > 260) return;
    const int digit = kind.counter.load();
    Writer().Post({folder + kind.prefix + std::to_string(digit) + ".dat", std::move(bytes), false});
    kind.counter.store((digit + 1) % 10);
}

// A trace entry: the note is the direction, then for every direction but 'L' the time of the entry.
std::string TraceEntry(const std::string& bytes, const std::string& note) {
    const char direction = note.empty() ? 'L' : note[0];
    std::string entry = direction == 'R' ? "ECR->" : direction == 'S' ? "PC ->" : " -> ";
    entry += bytes;
    if (direction != 'L') {
        entry += "<<\r\n";
        entry.append(note, 1);
        if (direction == 'R' || direction == 'S') {
            static const char kHex[] = "0123456789ABCDEF";
            for (const char c : bytes) {
                const auto b = static_cast<unsigned char>(c);
                entry += ' ';
                entry += kHex[b >> 4];
                entry += kHex[b & 0x0F];
            }
        }
        entry += "\r\n";
    }
    entry += "\r\n";
    return entry;
}

}  // namespace

void DumpSent(const CChrArr& data) { Dump(g_sent, Bytes(data)); }
void DumpReceived(const CChrArr& data) { Dump(g_received, Bytes(data)); }
void DumpTrace(const CChrArr& data) { Dump(g_trace, Bytes(data)); }
void DumpReadUntil(const CChrArr& data) { Dump(g_readUntil, Bytes(data)); }

void AppendToFileLater(const std::string& path, std::string_view text) {
    Writer().Post({path, std::string(text), true});
}

void FlushTrafficDumps() {
    CDumpWriter& writer = Writer();
    writer.ReleaseFedBy(std::this_thread::get_id());
    writer.Flush();
}

void PrepareTrafficDumps() { Writer(); }

// ---- CMaskedTraffic ----

CMaskedTraffic::CMaskedTraffic() { Writer().Register(this); }

CMaskedTraffic::~CMaskedTraffic() {
    Writer().Unregister(this);
    Release();
}

void CMaskedTraffic::Post(int stream, std::vector<CCardNumberMask::Chunk>& settled) {
    for (CCardNumberMask::Chunk& c : settled) {
        if (stream == kTraceStream) {
            if (!m_strTracePath.empty()) AppendToFileLater(m_strTracePath, TraceEntry(c.bytes, c.note));
        } else {
            ::Dump(*g_kinds[stream], std::move(c.bytes));
        }
    }
    settled.clear();
}

void CMaskedTraffic::Dump(TrafficDump kind, const CChrArr& data) {
    const int stream = static_cast<int>(kind);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_feeder = std::this_thread::get_id();
    m_streams[stream].Feed({Bytes(data), {}}, m_settled);
    Post(stream, m_settled);
}

void CMaskedTraffic::StartTrace(std::string path) {
    std::lock_guard<std::mutex> lock(m_mutex);
    ReleaseTraceLocked();
    m_strTracePath = std::move(path);
}

void CMaskedTraffic::Trace(const CChrArr& data, char direction) {
    std::string note(1, direction);
    if (direction != 'L') note += dl::platform::FormatLocalTime("%H:%M:%S");
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_strTracePath.empty()) return;
    m_feeder = std::this_thread::get_id();
    m_streams[kTraceStream].Feed({Bytes(data), std::move(note)}, m_settled);
    Post(kTraceStream, m_settled);
}

void CMaskedTraffic::EndTrace() {
    std::lock_guard<std::mutex> lock(m_mutex);
    ReleaseTraceLocked();
    m_strTracePath.clear();
}

void CMaskedTraffic::ReleaseTraceLocked() {
    m_streams[kTraceStream].Finish(m_settled);
    Post(kTraceStream, m_settled);
}

void CMaskedTraffic::ReleaseLocked() {
    for (int stream = 0; stream < kStreams; ++stream) {
        m_streams[stream].Finish(m_settled);
        Post(stream, m_settled);
    }
}

void CMaskedTraffic::Release() {
    std::lock_guard<std::mutex> lock(m_mutex);
    ReleaseLocked();
}

void CMaskedTraffic::ReleaseIfFedBy(std::thread::id thread) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_feeder == thread) ReleaseLocked();
}
