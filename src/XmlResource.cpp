/*
 * Puts the embedded pictures and the XRC file into the wxWidgets memory file system, then loads
 * the XRC from there. The order counts: a handler for memory: locations must be in place before
 * Load can open one.
 */
#include "src/XmlResource.h"

#include <wx/filesys.h>
#include <wx/fs_mem.h>
#include <wx/xrc/xmlres.h>

#include "src/EmbeddedFiles.h"

namespace {

const char kFolder[] = "XRC_resource/image_res.h$";

}  // namespace

void InitXmlResource()
{
    // Probe whether a memory file system handler is registered already:
    // adding a second one would make every memory: location ambiguous.
    wxMemoryFSHandler::AddFile("XRC_resource/dummy_file", wxString("dummy one"));
    wxFileSystem fsys;
    wxFSFile* probe = fsys.OpenFile("memory:XRC_resource/dummy_file", wxFS_READ);
    wxMemoryFSHandler::RemoveFile("XRC_resource/dummy_file");
    if (probe)
        delete probe;
    else
        wxFileSystem::AddHandler(new wxMemoryFSHandler);

    for (std::size_t i = 0; i < kivres::kImageFileCount; ++i) {
        const kivres::EmbeddedFile& file = kivres::kImageFiles[i];
        // The folder and the name are simply joined, so a.png is registered as
        // XRC_resource/image_res.h$a.png. The memory: prefix belongs only to the location that is
        // opened, as in Load below.
        wxMemoryFSHandler::AddFileWithMimeType(wxString(kFolder) + file.name, file.data, file.size, "image/png");
    }
    wxMemoryFSHandler::AddFileWithMimeType(wxString(kFolder) + kivres::kXrcFile.name, kivres::kXrcFile.data,
                                           kivres::kXrcFile.size, "text/xml");
    wxXmlResource::Get()->Load(wxString("memory:") + kFolder + kivres::kXrcFile.name);
}
