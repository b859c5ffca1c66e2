#pragma once

#include <string>

// Pieces of the opening of a folder's files that the tests reach directly.
namespace utils_file {

// Where the kernel cannot resolve a path below a folder by itself: opens
// `relative` (names joined by "/", checked by the caller) below the folder
// handle rootFd one name at a time, each folder without following a link,
// then the file as Utils::OpenRegularFile does with links not followed.
// -1 with `error` set on failure; a link on the way is ErrorCode::kNotRegularFile.
int OpenBelowNameByName(int rootFd, const std::string& relative, int& error);

}  // namespace utils_file
