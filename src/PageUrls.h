#pragma once

#include <wx/string.h>

// The service's web pages that the windows open in the browser. Their
// hosts are deployment settings (CMake cache variables); the paths and
// queries are the client's own.
namespace PageUrls {

// The VIP upgrade page, offered when the net disk is full.
wxString VipUpgradePage();
// The service's home page (the tool bar's "打开网盘").
wxString HomePage();
// Where a new account is made, and where a forgotten password is reset
// (the sign-in dialog's two page buttons).
wxString RegisterPage();
wxString PasswordRecoveryPage();

}  // namespace PageUrls
