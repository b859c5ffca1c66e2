#pragma once

#include <cstddef>

// The pictures and the XRC file compiled into the program. The bytes are
// drawn and encoded at build time by tools/resgen and land in a generated
// source file; nothing here knows of the toolkit.
namespace kivres {

struct EmbeddedFile {
    const char* name;           // file name inside the resource folder
    const unsigned char* data;  // the file's bytes
    std::size_t size;           // their number
};

// The PNG images, in registration order (also their order in the XRC file).
extern const EmbeddedFile kImageFiles[];
extern const std::size_t kImageFileCount;

// The XRC file that gives every image its resource name.
extern const EmbeddedFile kXrcFile;

}  // namespace kivres
