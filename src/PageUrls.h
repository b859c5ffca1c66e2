#pragma once

#include <wx/string.h>

// The service's web pages that the windows open in the browser. Their
// hosts are deployment settings (CMake cache variables); the paths and
// queries are the client's own.
namespace PageUrls {

// The VIP upgrade page, offered when the net disk is full.
wxString VipUpgradePage();

}  // namespace PageUrls
