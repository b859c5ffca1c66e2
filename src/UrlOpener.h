#pragma once

#include <functional>

#include <wx/string.h>

// Opens web pages in the user's default browser. Every page the windows
// open goes through here, so that the opener can be replaced: tests capture
// the address and start no browser. User-interface thread only.
namespace UrlOpener {

using Handler = std::function<bool(const wxString& url)>;

// Opens the page; false when it could not be opened.
bool Open(const wxString& url);

// ---- test seams ----
// Puts a handler in place of the browser; an empty one brings the browser
// back. Returns the handler that was installed before.
Handler SetHandlerForTest(Handler handler);

}  // namespace UrlOpener
