// Collects the progress notices a library sends to a host callback, with the thread of each.
#pragma once

#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct Notice {
    int code;
    std::string text;
    int percent;
    int error;
    std::thread::id thread;
    bool operator==(const Notice& o) const {
        return code == o.code && text == o.text && percent == o.percent && error == o.error;
    }
};

class ProgressRecorder {
public:
    // The C callback to hand to a library; it records into the current recorder.
    static void Callback(int code, const char* text, int percent, int error);
    ProgressRecorder();
    ~ProgressRecorder();
    std::vector<Notice> Notices() const;
    std::vector<int> Codes() const;
    // The texts of the notices with the code, in order, and how many of them are the text.
    std::vector<std::string> Texts(int code) const;
    std::size_t Count(int code, const std::string& text) const;
    void Clear();

private:
    mutable std::mutex m_mutex;
    std::vector<Notice> m_notices;
};
