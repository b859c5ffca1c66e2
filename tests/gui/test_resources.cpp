// The embedded pictures and the resource manager: what is registered in
// the in-memory file system, the XRC text, the pictures' sizes, that the
// getters hand out the right pictures, and the file-type icon lookup.

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/filesys.h>
#include <wx/fs_mem.h>
#include <wx/image.h>
#include <wx/stream.h>
#include <wx/xrc/xmlres.h>

#include "src/ResourceManager.h"

namespace {

// The image files in registration order.
const std::vector<std::string>& ImageFiles()
{
    // Built on the first call and kept for the life of the process, so callers may hold the
    // reference. The order matters: the XRC test compares entry i with line i + 2 of the text, so
    // a new picture goes in at the place where it is registered, not in alphabetical order.
    static const std::vector<std::string> files = [] {
        std::vector<std::string> f = {"background.png", "clear.png", "cloud.png", "delete.png", "drag.png",
                                      "login.png", "loginbg.png", "logout.png", "new.png", "space.png",
                                      "spaceBg.png", "start.png", "status_error.png", "status_process.png",
                                      "status_stop.png", "status_succeed.png", "status_wait.png", "stop.png",
                                      "website.png"};
        // 49 file-type icons follow the 19 pictures above, 68 in all. Both numbers are written out
        // again in the tests below and change with this list.
        for (const char* ext : {"3gp", "7z", "ai", "apk", "asp", "avi", "bat", "chm", "cab", "code", "cpp",
                                "css", "doc", "dmg", "error", "exe", "fla", "flv", "folder", "gif", "htm",
                                "html", "img", "ipa", "iso", "jpg", "js", "log", "mov", "mp3", "msi", "pdf",
                                "php", "png", "ppt", "psd", "rar", "rm", "rmvb", "swf", "tpl", "txt",
                                "unknown", "video", "wma", "wmv", "xls", "xml", "zip"})
            f.push_back(std::string("icon_") + ext + ".png");
        return f;
    }();
    return files;
}

// The XRC name of a picture is its file name without the extension. The one exception is
// loginbg.png, whose resource is spelled loginBg; spaceBg.png has the capital in the file name
// already.
std::string ResourceName(const std::string& file)
{
    // Takes off exactly four characters, so each file name must end in ".png" or another extension
    // of that length.
    std::string name = file.substr(0, file.size() - 4);
    return name == "loginbg" ? "loginBg" : name;
}

std::vector<std::string> IconNames()
{
    std::vector<std::string> names;
    // Tests for the prefix at position 0 only, so the icons keep the order of ImageFiles().
    for (const std::string& file : ImageFiles())
        if (file.rfind("icon_", 0) == 0) names.push_back(ResourceName(file));
    return names;
}

// What the memory file system holds under one name. With found false the other fields stay empty,
// which tells a missing file from an empty one.
struct MemoryFile {
    bool found = false;
    std::string mime;
    std::string bytes;
};

// Opens the file by the same kind of location that the XRC text refers to. The file is found only
// after the ResourceManager has been created, so tests call GetInstance() first.
MemoryFile ReadMemoryFile(const std::string& name)
{
    MemoryFile out;
    wxFileSystem fs;
    // OpenFile hands over ownership of the wxFSFile, and that object owns its stream, so the
    // stream may be read only while this pointer lives.
    std::unique_ptr<wxFSFile> file(fs.OpenFile("memory:XRC_resource/image_res.h$" + name, wxFS_READ));
    if (!file || !file->GetStream()) return out;
    out.found = true;
    out.mime = file->GetMimeType().utf8_str().data();
    char buffer[4096];
    wxInputStream* in = file->GetStream();
    // Eof() turns true only after a read has met the end. The 5314 bytes of image.xrc arrive as
    // 4096 and then 1218; a read that yields nothing ends the loop as well, so a failing stream
    // cannot keep it running.
    while (!in->Eof()) {
        in->Read(buffer, sizeof buffer);
        // Appends by length, not as a C string, because PNG data contains zero bytes.
        out.bytes.append(buffer, in->LastRead());
        if (in->LastRead() == 0) break;
    }
    return out;
}

// Loads the picture through the XRC, apart from the bitmaps that the ResourceManager's getters
// return. An unknown name gives an invalid bitmap, which callers catch with IsOk() or through
// SamePicture().
wxBitmap Resource(const std::string& name) { return wxXmlResource::Get()->LoadBitmap(name); }

// Two bitmaps show the same picture: same size, colours and transparency.
::testing::AssertionResult SamePicture(const wxBitmap& a, const wxBitmap& b)
{
    // An invalid bitmap equals nothing, not even another invalid one, so two failed loads do not
    // pass as the same picture.
    if (!a.IsOk() || !b.IsOk()) return ::testing::AssertionFailure() << "an empty bitmap";
    wxImage ia = a.ConvertToImage(), ib = b.ConvertToImage();
    // Has to come before the byte comparisons: n is taken from the first image and used as the
    // length for both buffers.
    if (ia.GetSize() != ib.GetSize()) return ::testing::AssertionFailure() << "sizes differ";
    size_t n = size_t(ia.GetWidth()) * ia.GetHeight();
    // wxImage keeps three bytes per pixel without padding. The drop picture of 659 by 341 has
    // 224719 pixels, so 674157 bytes are compared.
    if (std::string(reinterpret_cast<char*>(ia.GetData()), n * 3) !=
        std::string(reinterpret_cast<char*>(ib.GetData()), n * 3))
        return ::testing::AssertionFailure() << "colours differ";
    // Once both are known to agree, testing one image for alpha is enough below; GetAlpha()
    // without coordinates returns null for an image that has none.
    if (ia.HasAlpha() != ib.HasAlpha()) return ::testing::AssertionFailure() << "transparency differs";
    if (ia.HasAlpha() && std::string(reinterpret_cast<char*>(ia.GetAlpha()), n) !=
                             std::string(reinterpret_cast<char*>(ib.GetAlpha()), n))
        return ::testing::AssertionFailure() << "transparency differs";
    return ::testing::AssertionSuccess();
}

// Counts the memory file system handlers that are registered.
struct HandlerCount : wxFileSystem {
    // Deriving from wxFileSystem gives access to its static handler list; no object of this type
    // is needed. The count covers the whole process, whoever registered the handlers.
    static int Memory()
    {
        int n = 0;
        for (wxList::compatibility_iterator node = m_Handlers.GetFirst(); node; node = node->GetNext())
            if (dynamic_cast<wxMemoryFSHandler*>(node->GetData())) ++n;
        return n;
    }
};

TEST(EmbeddedResources, XrcTextNamesEveryImageInRegistrationOrder)
{
    ASSERT_NE(ResourceManager::GetInstance(), nullptr);
    MemoryFile xrc = ReadMemoryFile("image.xrc");
    ASSERT_TRUE(xrc.found);
    EXPECT_EQ(xrc.mime, "text/xml");
    // The size follows from the names. The first two lines and the last take 80 bytes with their
    // line feeds, and each picture's line takes 61 plus twice the length of its file name without
    // extension: clear.png takes 71. The 68 names add up to 543 characters, so 80 + 68 * 61 + 2 *
    // 543 = 5314.
    EXPECT_EQ(xrc.bytes.size(), 5314u);
    ASSERT_FALSE(xrc.bytes.empty());
    EXPECT_EQ(xrc.bytes.back(), '\n') << "the last line ends in a line feed too";

    std::vector<std::string> lines;
    // Splits at line feeds and drops them. The final line feed ends the last line without starting
    // an empty one, so lines.back() is the closing tag.
    for (size_t start = 0; start < xrc.bytes.size();) {
        size_t end = xrc.bytes.find('\n', start);
        if (end == std::string::npos) end = xrc.bytes.size();
        lines.push_back(xrc.bytes.substr(start, end - start));
        start = end + 1;
    }
    ASSERT_EQ(lines.size(), 68u + 3u);
    EXPECT_EQ(lines[0], "<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    EXPECT_EQ(lines[1], "<resource version=\"2.3.0.1\">");
    for (size_t i = 0; i < ImageFiles().size(); ++i) {
        const std::string& file = ImageFiles()[i];
        // The name attribute and the file differ for loginbg.png, hence ResourceName() for the one
        // and the plain file name for the other.
        EXPECT_EQ(lines[i + 2], "  <object class=\"wxBitmap\" name=\"" + ResourceName(file) + "\">image_res.h$" +
                                    file + "</object>");
    }
    EXPECT_EQ(lines.back(), "</resource>");
}

TEST(EmbeddedResources, EveryImageIsRegisteredAsPngAndLoadsAtItsSize)
{
    ASSERT_NE(ResourceManager::GetInstance(), nullptr);
    for (const std::string& file : ImageFiles()) {
        SCOPED_TRACE(file);
        MemoryFile png = ReadMemoryFile(file);
        ASSERT_TRUE(png.found);
        EXPECT_EQ(png.mime, "image/png");
        // The MIME type says nothing about the content, so the eight signature bytes are checked
        // too. Content that is too short gives a shorter string here and fails the comparison.
        EXPECT_EQ(png.bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));

        std::string name = ResourceName(file);
        // 16 by 16 stands for the cloud, the status pictures and the file-type icons. A new
        // picture of another size needs a branch here, or it falls under the 32 by 32 of the last
        // one.
        wxSize expected(16, 16);
        if (name == "background") expected = wxSize(100, 100);
        else if (name == "drag") expected = wxSize(659, 341);
        else if (name == "loginBg") expected = wxSize(396, 64);
        else if (name == "space" || name == "spaceBg") expected = wxSize(149, 14);
        else if (name != "cloud" && name.rfind("status_", 0) != 0 && name.rfind("icon_", 0) != 0)
            expected = wxSize(32, 32);  // the tool bar pictures
        wxBitmap bitmap = Resource(name);
        ASSERT_TRUE(bitmap.IsOk());
        EXPECT_EQ(bitmap.GetSize(), expected);
    }
}

TEST(ResourceManager, GettersHandOutTheirOwnPicturesAtTheirSizes)
{
    ResourceManager* res = ResourceManager::GetInstance();
    ASSERT_NE(res, nullptr);
    struct Case {
        const char* getter;
        // One pointer type serves the whole table, so each getter listed must be a non-const
        // member without parameters that returns wxBitmap&.
        wxBitmap& (ResourceManager::*get)();
        const char* resource;
        int width, height;
    };
    const Case cases[] = {
        {"GetBackgroundImg", &ResourceManager::GetBackgroundImg, "background", 100, 100},
        {"GetDragImg", &ResourceManager::GetDragImg, "drag", 659, 341},
        {"GetCreateImg", &ResourceManager::GetCreateImg, "new", 32, 32},
        {"GetStartImg", &ResourceManager::GetStartImg, "start", 32, 32},
        {"GetStopImg", &ResourceManager::GetStopImg, "stop", 32, 32},
        {"GetDeleteImg", &ResourceManager::GetDeleteImg, "delete", 32, 32},
        {"GetClearImg", &ResourceManager::GetClearImg, "clear", 32, 32},
        {"GetWebsiteImg", &ResourceManager::GetWebsiteImg, "website", 32, 32},
        {"GetLoginImg", &ResourceManager::GetLoginImg, "login", 32, 32},
        {"GetLogoutImg", &ResourceManager::GetLogoutImg, "logout", 32, 32},
        {"GetCloudImg", &ResourceManager::GetCloudImg, "cloud", 16, 16},
        {"GetLoginDlgBgImg", &ResourceManager::GetLoginDlgBgImg, "loginBg", 396, 64},
        {"GetStatusSucceedImg", &ResourceManager::GetStatusSucceedImg, "status_succeed", 16, 16},
        {"GetStatusErrorImg", &ResourceManager::GetStatusErrorImg, "status_error", 16, 16},
        {"GetStatusProcessImg", &ResourceManager::GetStatusProcessImg, "status_process", 16, 16},
        {"GetStatusStopImg", &ResourceManager::GetStatusStopImg, "status_stop", 16, 16},
        {"GetStatusWaitImg", &ResourceManager::GetStatusWaitImg, "status_wait", 16, 16},
        {"GetProgressForeground", &ResourceManager::GetProgressForeground, "space", 149, 14},
        {"GetProgressBackground", &ResourceManager::GetProgressBackground, "spaceBg", 149, 14},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.getter);
        wxBitmap& bitmap = (res->*c.get)();
        ASSERT_TRUE(bitmap.IsOk());
        EXPECT_EQ(bitmap.GetSize(), wxSize(c.width, c.height));
        // Size alone could not tell swapped getters apart, since eight pictures are 32 by 32 and
        // six are 16 by 16. Comparing the pixels with the named resource does.
        EXPECT_TRUE(SamePicture(bitmap, Resource(c.resource))) << "not the picture " << c.resource;
        // Calls the getter a second time and compares addresses; a getter that filled a new bitmap
        // for each call would fail here even with equal pixels.
        EXPECT_EQ(&bitmap, &(res->*c.get)()) << "a reference to the one decoded picture";
    }
    wxBitmap folder = res->GetFolderIcon();
    ASSERT_TRUE(folder.IsOk());
    EXPECT_EQ(folder.GetSize(), wxSize(16, 16));
    EXPECT_TRUE(SamePicture(folder, Resource("icon_folder")));
}

// Mean colour of the opaque, coloured pixels of a picture (the white marks
// left out).
struct Rgb {
    double r = 0, g = 0, b = 0;
};

// Averages each channel over the pixels that pass both filters. If none passes, the result is
// black, 0 for each channel.
Rgb DominantColour(const wxBitmap& bitmap)
{
    wxImage image = bitmap.ConvertToImage();
    Rgb sum;
    int n = 0;
    for (int y = 0; y < image.GetHeight(); ++y)
        for (int x = 0; x < image.GetWidth(); ++x) {
            // Skips transparent pixels and soft edges. HasAlpha() is asked first because
            // GetAlpha(x, y) needs an alpha channel.
            if (image.HasAlpha() && image.GetAlpha(x, y) < 250) continue;
            int r = image.GetRed(x, y), g = image.GetGreen(x, y), b = image.GetBlue(x, y);
            // Only pixels bright in all three channels count as white: 240, 240, 240 is left out,
            // while a full yellow of 255, 255, 0 is kept for its blue of 0.
            if (r > 230 && g > 230 && b > 230) continue;
            sum.r += r;
            sum.g += g;
            sum.b += b;
            ++n;
        }
    if (n > 0) sum = {sum.r / n, sum.g / n, sum.b / n};
    return sum;
}

TEST(ResourceManager, StateIconsHaveColoursOfTheirOwn)
{
    ResourceManager* res = ResourceManager::GetInstance();
    Rgb succeed = DominantColour(res->GetStatusSucceedImg());
    Rgb error = DominantColour(res->GetStatusErrorImg());
    Rgb process = DominantColour(res->GetStatusProcessImg());
    Rgb stop = DominantColour(res->GetStatusStopImg());
    Rgb wait = DominantColour(res->GetStatusWaitImg());

    // The margins are differences between channel means on the 0 to 255 scale, so a picture may
    // change its shade but not its leading colour.
    EXPECT_GT(succeed.g, succeed.r + 60) << "succeeded is green";
    EXPECT_GT(succeed.g, succeed.b + 40);
    EXPECT_GT(error.r, error.g + 100) << "failed is red";
    EXPECT_GT(error.r, error.b + 100);
    EXPECT_GT(process.b, process.r + 100) << "busy is blue";
    EXPECT_GT(process.b, process.g + 40);
    EXPECT_GT(stop.r, stop.g + 40) << "stopped is orange";
    EXPECT_GT(stop.g, stop.b + 60);
    EXPECT_LT(std::fabs(wait.r - wait.b), 40) << "waiting is grey";

    // The order here gives the numbers in the failure message: 0 succeeded, 1 failed, 2 busy, 3
    // stopped, 4 waiting.
    const Rgb all[] = {succeed, error, process, stop, wait};
    for (size_t i = 0; i < 5; ++i)
        for (size_t j = i + 1; j < 5; ++j) {
            // Straight-line distance between two mean colours. Means of 200, 50, 50 and 200, 130,
            // 50 lie exactly 80 apart, which is not yet enough.
            double d = std::sqrt((all[i].r - all[j].r) * (all[i].r - all[j].r) +
                                 (all[i].g - all[j].g) * (all[i].g - all[j].g) +
                                 (all[i].b - all[j].b) * (all[i].b - all[j].b));
            EXPECT_GT(d, 80) << "state icons " << i << " and " << j << " look alike";
        }
}

TEST(ResourceManager, EveryFileIconIsAPictureOfItsOwn)
{
    ASSERT_NE(ResourceManager::GetInstance(), nullptr);
    std::vector<std::string> names = IconNames();
    ASSERT_EQ(names.size(), 49u);
    std::vector<wxBitmap> icons;
    // Each icon is loaded once before the comparison; the 49 icons make 1176 pairs.
    for (const std::string& name : names) icons.push_back(Resource(name));
    for (size_t i = 0; i < icons.size(); ++i)
        for (size_t j = i + 1; j < icons.size(); ++j)
            EXPECT_FALSE(SamePicture(icons[i], icons[j])) << names[i] << " and " << names[j] << " look alike";
}

// The test creates none of these files, so the icon has to come from the text of the path.
// Anything after the last dot that names no icon falls back to icon_unknown: for
// /home/u/a.b/Makefile that text is "b/Makefile".
TEST(ResourceManager, IconForAPathFollowsTheExtensionAfterTheLastDot)
{
    ResourceManager* res = ResourceManager::GetInstance();
    struct Case {
        const char* path;  // UTF-8
        const char* icon;
    };
    const Case cases[] = {
        {"/home/u/notes.txt", "icon_txt"},
        {"/home/u/clip.mp3", "icon_mp3"},
        {"/home/u/movie.rm", "icon_rm"},
        {"/home/u/movie.rmvb", "icon_rmvb"},
        {"/home/u/index.html", "icon_html"},
        {"/home/u/页面.htm", "icon_htm"},
        {"/home/u/photo.JPG", "icon_jpg"},       // upper case
        {"/home/u/Report.Doc", "icon_doc"},      // mixed case
        {"/home/u/backup.tar.7z", "icon_7z"},    // several dots, the last one counts
        {"/home/u/archive.tar.gz", "icon_unknown"},
        {"/home/u/a.b/Makefile", "icon_unknown"},  // the dot of a folder name
        {"/home/u/Makefile", "icon_unknown"},      // no dot
        {"", "icon_unknown"},
        {"/home/u/trailing.", "icon_unknown"},
        {"/home/u/clip.video", "icon_video"},  // the icons without a real extension match too
        {"/home/u/x.folder", "icon_folder"},
        {"/home/u/x.code", "icon_code"},
        {"/home/u/x.error", "icon_error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // FromUTF8 is needed for the path with Chinese characters; a plain conversion from const
        // char* would depend on the locale.
        wxBitmap icon = res->GetIconWithPath(wxString::FromUTF8(c.path));
        // The icon is recognised by its pixels, which works because
        // EveryFileIconIsAPictureOfItsOwn shows that no two icons are alike.
        EXPECT_TRUE(SamePicture(icon, Resource(c.icon))) << "expected " << c.icon;
    }
    EXPECT_FALSE(SamePicture(res->GetFolderIcon(), Resource("icon_unknown")));
}

TEST(ResourceManager, IsCreatedOnceWithOneMemoryFileSystemHandler)
{
    ResourceManager* first = ResourceManager::GetInstance();
    ResourceManager* second = ResourceManager::GetInstance();
    EXPECT_EQ(first, second);
    // Still one after two calls: the second GetInstance() must not register a handler again.
    EXPECT_EQ(HandlerCount::Memory(), 1);
}

// The order is the point of this test: the handler has to be registered before the first
// GetInstance() of the process, which is why it skips itself once the resources are loaded.
TEST(ResourceManager, ReusesAMemoryFileSystemHandlerRegisteredBeforeIt)
{
    // CTest runs every test in a process of its own; run alone, the
    // resources of an earlier test would already be loaded.
    if (wxXmlResource::Get()->GetResourceNode("background")) GTEST_SKIP() << "needs a fresh process";
    // wxFileSystem takes ownership of the handler, so the test does not delete it.
    wxFileSystem::AddHandler(new wxMemoryFSHandler);
    ASSERT_EQ(HandlerCount::Memory(), 1);
    ResourceManager* res = ResourceManager::GetInstance();
    EXPECT_EQ(HandlerCount::Memory(), 1);
    EXPECT_TRUE(res->GetBackgroundImg().IsOk()) << "the pictures load through the earlier handler";
}

}  // namespace
