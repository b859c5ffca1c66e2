#pragma once

#include <functional>

#include <wx/string.h>

class wxDialog;
class wxWindow;

// Opens web pages in the user's default browser. Every page the windows
// open goes through here, so that the opener can be replaced: tests capture
// the address and start no browser. User-interface thread only.
namespace UrlOpener {

using Handler = std::function<bool(const wxString& url)>;

// Opens the page; false when it could not be opened. The toolkit's own
// message of a failure (in English, placed where it likes) is not shown.
bool Open(const wxString& url);

// Opens the page, or tells over `parent` that it could not be opened, in
// a box of the window's own that holds the address to copy.
void OpenOrTell(wxWindow* parent, const wxString& url);

// The box OpenOrTell shows (its title is kFailedTitle), for the tests; the
// caller runs it modally.
extern const char kFailedTitle[];
wxDialog* MakeFailedBox(wxWindow* parent, const wxString& url);

// ---- test seams ----
// Puts a handler in place of the browser; an empty one brings the browser
// back. Returns the handler that was installed before.
Handler SetHandlerForTest(Handler handler);

}  // namespace UrlOpener
