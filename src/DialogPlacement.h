#pragma once

class wxDialog;

// Keeps a dialog centred on its parent window when it comes up: a window
// manager may place a dialog's first showing where it likes (the screen's
// corner) and takes a move only once the dialog is on the screen, so the
// dialog is centred again as soon as it is shown. Called once the dialog
// has its size.
void CentreOnParentWhenShown(wxDialog* dialog);
