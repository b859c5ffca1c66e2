#pragma once

#include <string>

// Pieces of the folder listing that the tests reach directly.
namespace utils_path {

// The directory-entry type code (DT_*) to use for the entry `name` of the
// open folder dirFd: the code the listing reported, or, when the file system
// reports DT_UNKNOWN, the code that fstatat finds without following a link.
// So a link to a folder is a link (DT_LNK), not a folder. DT_UNKNOWN when
// fstatat fails too.
unsigned char ListedEntryType(int dirFd, const char* name, unsigned char reported);

// Called with each regular file's path as the listing finds it, before the
// delegate hears of it (null: nothing). For tests that change the folder at
// that moment.
void SetListedHookForTest(void (*hook)(const std::string& path));

// Called with each entry's path once its kind has been read from its
// folder, before it is opened (a subfolder) or looked at (a file); null:
// nothing. For tests that swap the entry for something else at that moment.
void SetEntryHookForTest(void (*hook)(const std::string& path));

}  // namespace utils_path
