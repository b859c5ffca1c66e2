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

// `path` opened with `flags` from the root (or the working folder) without
// following a link anywhere on the way or at its end, by the kernel's
// resolution (`kernel`, where it offers one) or one name at a time; not
// checked for its kind. -1 with `error` set: ErrorCode::kLinkOnPath for a
// link met.
int OpenWithoutLinks(const std::string& path, int flags, int& error, bool kernel);

}  // namespace utils_file
