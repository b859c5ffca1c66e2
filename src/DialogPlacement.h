#pragma once

#include <functional>

class wxDialog;
class wxWindow;

// Whether a box may be shown over the window now: the display server has
// it mapped and, where a window manager runs, the manager has framed it
// (and stacked it as it did). A box mapped before that may end below the
// window once the manager takes it. `mapped` tells whether it is mapped.
bool ReadyForBoxes(wxWindow* window, bool* mapped = nullptr);

// Whether the window manager stacks the dialog below its parent now (as
// the display server has the order); false where that cannot be told.
bool StandsBelowItsParent(wxDialog* dialog);

// Keeps a dialog centred on its parent window when it comes up: its window
// manager frame centred on the parent's frame as the display server has
// them (title bars and borders included), kept on the screen. A window
// manager may place a dialog's first showing where it likes and may move it
// again after it shows, so once the dialog is mapped it is centred, and for
// a moment after it is centred again while it stands elsewhere. It is
// raised as it shows, and raised again whenever it stands below its parent
// for as long as it is shown (a modal dialog there holds the window's input
// unseen). Called once the dialog has its size.
void CentreOnParentWhenShown(wxDialog* dialog);

// ---- test seams ----
// What each look of the watch goes by for whether the window manager has
// framed the dialog: called with what the display server says, it answers
// in its place (a manager that frames late). Null: the server's word.
using FramedSeam = std::function<bool(wxDialog* dialog, bool framed)>;
void SetFramedSeamForTest(FramedSeam seam);
// What ReadyForBoxes answers in its place, called with its own answer
// (null: its own).
using ReadySeam = std::function<bool(wxWindow* window, bool ready)>;
void SetReadySeamForTest(ReadySeam seam);
