#include "core/thread_job.h"

#include "core/traffic_dump.h"

CThreadJob::~CThreadJob() {
    if (m_thread.joinable()) m_thread.join();
}

int CThreadJob::Start(void* hWnd, unsigned message) {
    if (m_bRunning.load(std::memory_order_acquire)) return m_thread.joinable() ? 1 : 0;
    if (m_thread.joinable()) m_thread.join();  // the previous worker has finished
    m_hWnd = hWnd;
    m_nMsg = message;
    m_bRunning.store(1, std::memory_order_release);
    m_bStop.store(0, std::memory_order_release);
    m_nResult = 0;
    if (Prepare() == 1) {
        try {
            m_thread = std::thread(&CThreadJob::ThreadProc, this);
            return 1;
        } catch (...) {
            // no worker could be created: undo the preparation and report like a failed one
            try {
                Unprepare();
            } catch (...) {}
        }
    }
    m_bRunning.store(0, std::memory_order_release);
    return 0;
}

void CThreadJob::Stop() { m_bStop.store(1, std::memory_order_release); }

int CThreadJob::IsRunning() const { return m_bRunning.load(std::memory_order_acquire); }

void CThreadJob::Join() {
    if (!IsRunning() && m_thread.joinable()) m_thread.join();
}

void CThreadJob::StopAndJoin() {
    Stop();
    if (m_thread.joinable()) m_thread.join();
}

void CThreadJob::ThreadProc() {
    int result = 0;
    try {
        result = Run();
    } catch (...) {
        result = 0;  // nothing may leave the worker
    }
    m_nResult = result;
    // What the job handed to the dump writer is on disk when the host learns the job has ended.
    FlushTrafficDumps();
    m_bRunning.store(0, std::memory_order_release);
}
