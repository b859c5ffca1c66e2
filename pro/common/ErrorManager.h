#pragma once

#include <map>
#include <string>

// The error codes the client sets or acts on, each named once. A task's
// code is an int (stored in task files, or sent by the service): these
// values never change. ErrorManager below gives each its text.
namespace ErrorCode {
enum Code : int {
    // The operating system's, numbered as the other systems the client runs
    // on number them (ErrorManager::FromErrno).
    kFileGone = 2,       // the file was moved or deleted
    kFolderGone = 3,     // a folder on the path is gone, or the path now holds the other kind
    kAccessDenied = 5,   // the system refused the access
    kFileInUse = 32,     // another process holds the file
    kBadName = 123,      // a name the client cannot use or make a path of
    // The service's.
    kHashCollision = 300,  // the quick id matched another file's: the whole file's id is sent
    kRangeRefused = 404,   // the server refused a chunk's range: the upload asks where to go on
    kNoSpace = 410,        // the net disk is full
    // The client's own.
    kHashCancelled = 1001,            // hashing stopped: cancelled, or the file kept changing
    kNoMemory = 1002,                 // a thread, buffer or connection could not be set up
    kNoDispatch = 1004,               // the dispatch had no usable reply
    kNoCheck = 1007,                  // the check had no usable reply
    kNoChunk = 1010,                  // a chunk had no usable reply
    kNoTarget = 1012,                 // no remote folder to upload to
    kNoSpaceLeft = 1013,              // the net disk is full (the client's code beside the service's)
    kTooLarge = 1014,                 // the file is over the account's size for one file
    kNoNetwork = 1015,                // the service stayed out of reach
    kEmptyFolder = 1020,              // the folder holds no file to upload
    kListFailed = 1021,               // a folder could not be listed
    kPickCodeUnresolved = 1023,       // the pick code gave no file: no reply, or one that cannot be read
    kFileCheckFailed = 1024,          // the file is not the one it should be (listed, or its digest)
    kFolderPartlyFailed = 1025,       // some files of a folder failed
    kSecureConnectionFailed = 1026,   // the TLS handshake or the server's certificate was refused
    kUnusableUrl = 1027,              // a service URL that is neither http nor https
    kNotRegularFile = 1028,           // a link, FIFO, socket, device or folder where a file is read
    kNotOwnFile = 1029,               // a file of the client's own that another user owns or that has other links
    kFolderIsLink = 1030,             // the picked folder is a link, which is never followed
    kLinkOnPath = 1031,               // a link stands on the way to a picked item where none stood
    kFileIdReadFailed = 1101,         // reading the file for its id failed
    kFileIdDigestFailed = 1102,       // the file id's digest could not be finished
    kQuickIdNoMemory = 1103,          // no memory for the quick id's samples
    kQuickIdShortRead = 1104,         // a sample of the quick id read short
    kQuickIdDigestFailed = 1105,      // the quick id's digest could not be finished
    kQuickIdSmallFile = 1106,         // the id of a file too small for samples failed
};
}  // namespace ErrorCode

// The user messages of the error codes a task can end with: codes of the
// service, of the operating system (errno) and the client's own from 1000.
class ErrorManager {
public:
    ErrorManager() = delete;

    // Fills the table once; later calls, from any thread, change nothing.
    static void Initialize();
    // "" for 0, the table's text for a listed code, else "未知错误:" and the code.
    static std::string GetErrorMessage(int code);
    // The table's code of a system error number (errno): the table's file
    // codes are numbered as the other systems the client runs on number
    // them. An errno without a code of its own is given back unchanged.
    static int FromErrno(int error);
    // What a system error number (errno) says, for a message to the user:
    // the common ones in the window's language, the system's own text for
    // the rest.
    static std::string SystemErrorText(int error);

private:
    // Made on first use and never destroyed: upload threads may look codes
    // up while the process ends.
    static std::map<int, std::string>& ErrorDict();
};
