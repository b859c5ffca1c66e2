#include "src/UrlOpener.h"

#include <utility>

#include <wx/utils.h>

namespace UrlOpener {

namespace {

Handler& Installed()
{
    static Handler* handler = new Handler();
    return *handler;
}

}  // namespace

bool Open(const wxString& url)
{
    if (Installed()) return Installed()(url);
    return wxLaunchDefaultBrowser(url, 0);
}

Handler SetHandlerForTest(Handler handler)
{
    return std::exchange(Installed(), std::move(handler));
}

}  // namespace UrlOpener
