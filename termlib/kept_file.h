// The kept file of a storage folder, "db/junomat.kept" beside the journal: the authorised results the
// journal refused, one line each (KeptLine), oldest first, until a later try inserts them. It lives on
// disk, so that a result survives any exit of the host (a kill, a crash, an unload that cannot write).
//
// Every change rewrites the file whole: a temporary file in db/ is written, synced and renamed over
// it, then the folder is synced, so that a crash leaves the old lines or the new ones, never a part.
// Each use holds an flock of the db folder, so that the processes on one storage folder share the
// file. The file is the owner's alone (0600) and never opened through a link; an existing one is used
// only when it is a regular file of the running user with one link and no write permission for
// others. Card numbers and tracks in the lines are masked already, as in the journal.
#pragma once

#include <string>
#include <vector>

namespace junomat {

class CKeptFile {
public:
    // The storage folder in UTF-8, no trailing '/'.
    explicit CKeptFile(std::string storageFolder) : m_folder(std::move(storageFolder)) {}

    static std::string FileName(const std::string& storageFolder) { return storageFolder + "/db/junomat.kept"; }

    // Adds a line at the end (creating the db folder and the file when missing).
    void Append(const std::string& line);
    // The lines, oldest first; none when there is no file.
    std::vector<std::string> Lines();
    // Removes, for each of the lines, the first line equal to it, if any, in one rewrite; with no line
    // left, the file goes.
    void Remove(const std::vector<std::string>& lines);

    // Failures of the three are CException, code 8, with the system's reason.

private:
    class Locked;
    std::string m_folder;
};

}  // namespace junomat
