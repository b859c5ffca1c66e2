#pragma once

#include <string>

// A file of the client's own that could not be read or written: the
// remembered account ("account.ini") or the signed-in user's task list.
struct KivStoreProblem {
    enum class File { Account, Tasks };
    File file = File::Tasks;
    bool writing = false;  // a write failed (else a read)
    std::string folder;    // the folder that holds the file, ending in "/"
    std::string reason;    // what the system says (UTF-8)
};

// The facade's channel for what the user must be told outside any task: a
// file of the client's that could not be read or written, once per spell
// of failures (the tasks stay in memory and the next save tries again). It
// comes on the thread that read or wrote the file; a problem met before a
// delegate was set comes when one is set. The receiver touches no control
// here: it posts an event to its own window.
class IKivNoticeDelegate {
public:
    virtual void StoreFailed(const KivStoreProblem& problem) = 0;

protected:
    ~IKivNoticeDelegate() = default;
};
