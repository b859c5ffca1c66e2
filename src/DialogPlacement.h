#pragma once

#include <functional>

class wxDialog;

// Keeps a dialog centred on its parent window when it comes up: its window
// manager frame centred on the parent's frame as the display server has
// them (title bars and borders included), kept on the screen. A window
// manager may place a dialog's first showing where it likes and may move it
// again after it shows, so once the dialog is mapped it is centred, and for
// a moment after it is centred again while it stands elsewhere. Called once
// the dialog has its size.
void CentreOnParentWhenShown(wxDialog* dialog);

// ---- test seams ----
// What each look of the watch goes by for whether the window manager has
// framed the dialog: called with what the display server says, it answers
// in its place (a manager that frames late). Null: the server's word.
using FramedSeam = std::function<bool(wxDialog* dialog, bool framed)>;
void SetFramedSeamForTest(FramedSeam seam);
