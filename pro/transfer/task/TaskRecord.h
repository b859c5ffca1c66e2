#pragma once

#include <string>
#include <variant>
#include <vector>

#include "pro/common/Utils.h"
#include "pro/transfer/task/FolderResume.h"

namespace transfer {

// How the user reached an upload's file or folder when it was picked.
struct PickedRecord {
    FileIdentity identity;  // size -1: not known
    bool throughLink = false;
    std::string place;  // empty: not known
};

// A single file's upload record.
struct FileRecord {
    std::string fileId;
    std::string quickId;
    std::string pickCode;
    std::string target;
    std::string folderName;  // "path"
    long long totalSize = 0;
    long long transferSize = 0;
    long long flag = -1;
    PickedRecord picked;
};

// A folder's upload record: its header, and the changes of its files since
// the folder last handed its record over (what its journal appends). Whole,
// `header` also holds the files that went up and the failed ones (the
// changes are in them): as a store reads a record back, and as a folder
// hands its record over first after it was made or restored, so that a
// store that knows nothing of the folder yet begins its journal with it.
struct FolderRecord {
    bool whole = false;
    std::string target;
    long long totalSize = 0;
    long long transferSize = 0;
    long long flag = -1;
    PickedRecord picked;
    FolderResume::State header;
    std::vector<RecordChange> changes;
};

// A download's record: its block list as one look at the block table saw it.
struct DownloadRecord {
    std::string path;
    std::string referer;
    long long totalSize = 0;
    bool sized = false;  // the task has a block table: the list and the bytes stand
    std::vector<int> blocks;
    long long transferSize = 0;
    unsigned long long temporaryDevice = 0;
    unsigned long long temporaryInode = 0;  // 0: no temporary file made
};

// A task's record as a value: built by the task under its own lock and
// handed to its store, which writes it without looking at the task again.
// The kind travels with it.
struct TaskRecord {
    std::string key;  // the task's key: its local path, or a download's URL
    // The session the task was added in (0: none), and the task object's
    // serial (ITaskObj::GetSerial): a removal of the key drops every later
    // value of the tasks that existed when it was made.
    unsigned session = 0;
    unsigned long long serial = 0;
    // monostate: the task has no record of its own (a folder's file, a
    // folder that finished or was deleted).
    std::variant<std::monostate, FileRecord, FolderRecord, DownloadRecord> value;
};

}  // namespace transfer
