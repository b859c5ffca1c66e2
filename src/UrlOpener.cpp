/*
 * Sends a web address to the installed handler if there is one, otherwise to the default browser.
 * OpenOrTell drives the whole path: it tries Open first and builds the box with MakeFailedBox only
 * when that returns false. Open and SetHandlerForTest meet in the single handler that Installed
 * keeps.
 */
#include "src/UrlOpener.h"

#include <utility>

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/log.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include "src/DialogPlacement.h"

namespace UrlOpener {

namespace {

Handler& Installed()
{
    // Made on first use and not deleted, so no destruction order at exit can affect it. A new
    // Handler is empty, which Open takes to mean the browser.
    static Handler* handler = new Handler();
    return *handler;
}

}  // namespace

const char kFailedTitle[] = "无法打开网页";

bool Open(const wxString& url)
{
    if (Installed()) return Installed()(url);
    // The failure is the caller's to tell: the toolkit would log it as an
    // error box of its own.
    wxLogNull quiet;
    return wxLaunchDefaultBrowser(url, 0);
}

wxDialog* MakeFailedBox(wxWindow* parent, const wxString& url)
{
    wxDialog* box = new wxDialog(parent, wxID_ANY, wxString::FromUTF8(kFailedTitle), wxDefaultPosition,
                                 wxDefaultSize, wxDEFAULT_DIALOG_STYLE, "url-failed");
    wxBoxSizer* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(new wxStaticText(box, wxID_ANY,
                                wxString::FromUTF8("没有找到可以打开网页的浏览器。\n请复制下面的地址，在浏览器中打开：")),
               0, wxALL, 12);
    // Read-only and selected at once, so the address is copied as it is.
    wxTextCtrl* address = new wxTextCtrl(box, wxID_ANY, url, wxDefaultPosition, wxSize(360, -1), wxTE_READONLY);
    sizer->Add(address, 0, wxEXPAND | wxLEFT | wxRIGHT, 12);
    wxStdDialogButtonSizer* buttons = new wxStdDialogButtonSizer();
    buttons->AddButton(new wxButton(box, wxID_OK, wxString::FromUTF8("确定")));
    buttons->Realize();
    sizer->Add(buttons, 0, wxEXPAND | wxALL, 12);
    box->SetSizerAndFit(sizer);
    address->SetFocus();
    address->SelectAll();
    // Centring needs the final size, so it follows SetSizerAndFit.
    box->Centre(wxBOTH);
    CentreOnParentWhenShown(box);
    return box;
}

void OpenOrTell(wxWindow* parent, const wxString& url)
{
    if (Open(url)) return;
    wxDialog* box = MakeFailedBox(parent, url);
    box->ShowModal();
    // Closing a modal dialog only hides it; Destroy frees it once ShowModal has returned.
    box->Destroy();
}

Handler SetHandlerForTest(Handler handler)
{
    return std::exchange(Installed(), std::move(handler));
}

}  // namespace UrlOpener
