#pragma once

#include <string>

// Pieces of the folder listing that the tests reach directly.
namespace utils_path {

// The directory-entry type code (DT_*) to use for a listed entry: the code
// the listing reported, or, when the file system reports DT_UNKNOWN, the
// code that lstat finds. Links are never followed, so a link to a folder is
// a link (DT_LNK), not a folder. DT_UNKNOWN when lstat fails too.
unsigned char ListedEntryType(const std::string& path, unsigned char reported);

}  // namespace utils_path
