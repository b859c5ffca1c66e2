#pragma once

#include <string>
#include <vector>

// A file of the client's own that could not be read or written: the
// remembered account ("account.ini"), the key that keeps its remembered
// credential, the signed-in user's task list, or the record a folder's task
// keeps of its files beside the list (Journal, written only); or the client's folder
// itself (Folder), when it is not the user's: then nothing is read from it
// or written to it, and tasks and choices last only until the window
// closes.
struct KivStoreProblem {
    // Credential: a sign-in asked to remember the password and its key could
    // not be had; the account was remembered without it (the next start
    // asks for the password).
    enum class File { Account, Tasks, Folder, Credential, Journal };
    File file = File::Tasks;
    bool writing = false;  // a write failed (else a read)
    std::string folder;    // the folder that holds the file (or is the problem), ending in "/"
    std::string path;      // the file itself
    std::string reason;    // what the system says (UTF-8)
    // A read that failed on a file that is there: it is left as it is and
    // never written over (what is new stays in memory) until it can be read.
    bool keptAsItIs = false;
    // A failed write of the account file: what the file still holds, and so
    // what the next start does (no account: nothing is remembered).
    std::string keptAccount;
    bool keptRemember = false;   // the account's password is remembered
    bool keptAutoLogin = false;  // the next start signs in by itself
    // The last write of the task list as the window closes (also when the
    // file is kept as it is, unread), or as the user signs out: the tasks the
    // file does not hold (their paths), which the next start (or sign-in)
    // will not show. A sign-out tells only when the file on the disk lacks
    // something of the list.
    bool closing = false;
    bool signingOut = false;
    std::vector<std::string> missingTasks;
};

// The facade's channel for what the user must be told outside any task: a
// file of the client's that could not be read or written, once per spell
// of failures (the tasks stay in memory and the next save tries again),
// and for the account again whenever a failed save has another consequence
// than the one told last. It
// comes on the thread that read or wrote the file; a problem met before a
// delegate was set comes when one is set. The receiver touches no control
// here: it posts an event to its own window.
class IKivNoticeDelegate {
public:
    virtual void StoreFailed(const KivStoreProblem& problem) = 0;

protected:
    ~IKivNoticeDelegate() = default;
};
