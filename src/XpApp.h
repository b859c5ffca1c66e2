#pragma once

#include <wx/app.h>

// The application object: opens the one top-level window when the
// toolkit's main loop starts.
class XpApp : public wxApp {
public:
    bool OnInit() override;
};
