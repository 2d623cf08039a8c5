// Traffic dumps for diagnosis on site: the last ten frames of each kind in ten rotating files of the
// temporary folder (TQS_0.dat .. TQS_9.dat for frames sent, TQR_ received, TQT_ intermediate, TQX_
// read up to a terminator). Best effort: a file that cannot be written is skipped silently.
//
// The job only hands its frames over: one writer thread puts them on disk, so that creating small
// files never delays an exchange with a device. FlushTrafficDumps waits until everything handed
// over is on disk; the links call it when they close and the job model when a job ends.
//
// Files are written only where that is safe in a shared temporary folder, by the rules of
// dl::platform::OpenOwnFileForWriting: a symbolic link, FIFO, device or another user's file under a
// dump name is left untouched (and that dump skipped).
//
// A payment-terminal link dumps and traces through a CMaskedTraffic of its own instead: card
// numbers are masked before anything reaches the writer (core/card_number_mask.h). Printer dumps
// go through the free functions and stay verbatim.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/card_number_mask.h"
#include "core/chr_arr.h"

void DumpSent(const CChrArr& data);
void DumpReceived(const CChrArr& data);
void DumpTrace(const CChrArr& data);
void DumpReadUntil(const CChrArr& data);

// Appends text to a file, off the caller's thread, opened by the rules above (created when missing).
void AppendToFileLater(const std::string& path, std::string_view text);

// Waits until every dump and append handed over so far is written (or skipped). What masked
// traffic this thread fed and still holds back is handed over first: a job ends, and the runs of
// digits it left open end with it.
void FlushTrafficDumps();
// Makes the writer exist now: a library calls it while it builds its objects, so that the writer is
// torn down after them and a job that still ends during unload can hand its last frames over.
void PrepareTrafficDumps();

enum class TrafficDump { Sent, Received, Trace, ReadUntil };

// The dumps and the trace of one payment-terminal link, with card numbers masked: each stream (the
// four dump kinds, the trace) has a masker of its own, and only what it settled is handed to the
// writer, a chunk per dump file or trace entry as the verbatim dumps do. A chunk that ends inside a
// run of digits waits for the next one of its stream; what waits is handed over when the owner
// calls Release (its link closes), when its trace ends, when the thread that fed it calls
// FlushTrafficDumps (the job ends) or when it is destroyed.
//
// The owner feeds it from one thread at a time; a flush on another thread leaves it alone.
class CMaskedTraffic {
public:
    CMaskedTraffic();
    ~CMaskedTraffic();
    CMaskedTraffic(const CMaskedTraffic&) = delete;
    CMaskedTraffic& operator=(const CMaskedTraffic&) = delete;

    void Dump(TrafficDump kind, const CChrArr& data);

    // Trace entries go to the file at `path` (created by the caller) until EndTrace; direction as
    // COstrelECR::TraceBytes takes it. A trace started while another is open ends that one first.
    void StartTrace(std::string path);
    void Trace(const CChrArr& data, char direction);
    void EndTrace();

    // Hands everything held back over to the writer (the runs open now end here).
    void Release();
    // Release, when this thread fed what is held.
    void ReleaseIfFedBy(std::thread::id thread);

private:
    static constexpr int kStreams = 5;  // the four dump kinds, then the trace
    static constexpr int kTraceStream = 4;

    void Post(int stream, std::vector<CCardNumberMask::Chunk>& settled);
    void ReleaseLocked();
    void ReleaseTraceLocked();

    std::mutex m_mutex;
    CCardNumberMask m_streams[kStreams];
    std::string m_strTracePath;
    std::thread::id m_feeder;  // the thread that fed the last chunk
    std::vector<CCardNumberMask::Chunk> m_settled;  // reused between feeds
};
