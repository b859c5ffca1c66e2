#pragma once

// What a person does with the window's notices: reads each (its text is
// kept) and, a look later, presses "确定".

#include <string>
#include <vector>

#include <wx/dialog.h>
#include <wx/msgdlg.h>
// After the message box's base, which it needs.
#include <wx/generic/msgdlgg.h>

#include "GuiTest.h"
#include "ListFakes.h"
#include "src/LoginDialog.h"

namespace kivtest {

class NoticeReader {
public:
    // Handles the dialog that is up when it is a notice: true then.
    bool Read(wxDialog* up)
    {
        auto* notice = dynamic_cast<wxGenericMessageDialog*>(up);
        if (!notice) return false;
        if (m_reading != notice) {
            m_reading = notice;
            notices.push_back(Utf8(notice->GetMessage()));
            for (wxWindow* window : wxTopLevelWindows)
                if (dynamic_cast<LoginDialog*>(window) && ShownByTheToolkit(window)) overTheDialog = true;
            return true;
        }
        m_reading = nullptr;
        notice->EndModal(wxID_OK);
        return true;
    }

    std::vector<std::string> notices;
    bool overTheDialog = false;  // a notice came while the sign-in dialog was up

private:
    wxDialog* m_reading = nullptr;
};

}  // namespace kivtest
