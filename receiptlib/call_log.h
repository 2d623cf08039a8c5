// libquorra's two logs in the log folder: the function log "keldix.log" (one line per export call:
// every call at level 9, failing calls at level 5) and the communication log "keldixcomm.log" (every
// frame in hex, level 9), both rotated by size into numbered backups. Best effort: a file that cannot
// be written is skipped. One lock serialises both writers (the host's thread and the power-status
// thread).
#pragma once

#include <cstdint>
#include <string>

namespace quorra {

class QvLog {
public:
    static QvLog& Instance();

    void SetLevel(int level);
    int Level() const;
    void SetFolder(const std::string& folder);  // '/' is appended when it ends in neither '/' nor '\'
    std::string Folder() const;
    void SetSizeLimit(unsigned long bytes);
    void SetBackups(long count);

    // The export being run and its argument text (cut to 128 and 512 characters).
    void Begin(const char* name, const std::string& args);
    void SetArgs(const std::string& args);
    // The function-log line of the current export; clears the name and arguments.
    void Call(int code);
    // A function-log line with a text of its own in place of the export name (kept current).
    void Note(const char* text);
    // One communication-log line: a frame or an event (length 0).
    void Comm(const std::uint8_t* bytes, int length, int firstByte, const char* tag);
    // An event line "COMMLOG <kind> <text> <number>".
    void Event(const char* kind, const char* text, int number);

    // The path bases, for tests.
    std::string FunctionLogPath() const;
    std::string CommLogPath() const;

private:
    QvLog() = default;
    void Append(const std::string& base, bool& separatorDone, const std::string& line);
    void Rotate(const std::string& base, long backups);

    int m_level = 0;
    std::string m_folder;
    unsigned long m_sizeLimit = 0;
    long m_backups = 0;
    std::string m_name;
    std::string m_args;
    bool m_funcSeparator = false;
    bool m_commSeparator = false;
};

// printf into a std::string.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace quorra
