// The program's entry point, in a file of its own so that the tests link
// every other part of the desktop application.
#include <cstdio>
#include <cstdlib>

#include <wx/app.h>

#include "pro/common/Settings.h"
#include "pro/http/XPHttpClient.h"
#include "src/XpApp.h"

wxIMPLEMENT_APP_NO_MAIN(XpApp);

namespace {

// The service a built client talks to can be given at start, in the
// environment (scripts/run.sh points the client at its loopback service
// this way); otherwise the values built in stay. The two shared keys are
// taken out of the environment again, so that no program started from the
// window (the browser) inherits them.
void TakeServiceSettingsFromEnvironment()
{
    struct Variable {
        const char* name;
        Settings::Key key;
        bool secret;
    };
    for (const Variable& v : {Variable{"KIV_API_HOST_URL", Settings::Key::ApiHostUrl, false},
                              Variable{"KIV_SIGNIN_SIGNING_KEY", Settings::Key::SigninSigningKey, true},
                              Variable{"KIV_SIGNATURE_FILLER", Settings::Key::SignatureFiller, true}}) {
        const char* value = std::getenv(v.name);
        if (value && *value) Settings::Set(v.key, value);
        if (v.secret) unsetenv(v.name);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    // Before the toolkit starts any thread.
    TakeServiceSettingsFromEnvironment();
    // A service URL the client cannot speak to would only fail every
    // request later, and silently: say so now, before any window (never
    // with a password it may hold).
    const std::string host = Settings::ApiHostUrl();
    if (!XPHttpClient::IsUsableBaseUrl(host)) {
        std::fprintf(stderr,
                     "kiv_backup: the service URL \"%s\" (KIV_API_HOST_URL) cannot be used: "
                     "it must be an http:// or https:// URL with a host name, and no user name, "
                     "query or fragment\n",
                     XPHttpClient::ShownUrl(host).c_str());
        return 2;
    }
    return wxEntry(argc, argv);
}
