// CThreadJob: one piece of work run on a worker thread after a synchronous preparation on the
// caller's thread. The worker is a std::thread owned by the job; it is joined when the caller sees
// it finished (Join), before the next Start, and at the latest when the job is shut down.
#pragma once

#include <atomic>
#include <thread>

class CThreadJob {
public:
    CThreadJob() = default;
    CThreadJob(const CThreadJob&) = delete;
    CThreadJob& operator=(const CThreadJob&) = delete;
    // The worker calls virtual operations of the derived object: the owner calls StopAndJoin
    // before the derived part is destroyed. The destructor only joins a finished worker.
    virtual ~CThreadJob();

    // The work, on the worker thread; its result is kept in m_nResult.
    virtual int Run() = 0;
    // The preparation, on the caller's thread inside Start; 1 lets the worker start.
    virtual int Prepare() = 0;
    // Called on the caller's thread when Prepare succeeded but no worker could be started, to undo
    // what the preparation set up.
    virtual void Unprepare() {}

    // When a worker runs: returns whether one exists and does nothing else. Otherwise stores the
    // window and message, marks the job running, clears the stop request and the result, prepares,
    // and on success starts the worker; 1 when a worker was started, else 0 (not running).
    virtual int Start(void* hWnd, unsigned message);
    virtual void Stop();
    virtual int IsRunning() const;

    // Joins the worker once it has finished (no effect while it runs or when there is none).
    void Join();
    // Requests a stop, waits for the worker and joins it.
    void StopAndJoin();

    bool StopRequested() const { return m_bStop.load(std::memory_order_acquire) != 0; }
    int Result() const { return m_nResult; }

private:
    void ThreadProc();

    std::thread m_thread;
    void* m_hWnd = nullptr;
    unsigned m_nMsg = 0;
    int m_nResult = 0;
    std::atomic<int> m_bStop{0};
    std::atomic<int> m_bRunning{0};
};
