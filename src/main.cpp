// The program's entry point, in a file of its own so that the tests link
// every other part of the desktop application.
#include <wx/app.h>

#include "src/XpApp.h"

wxIMPLEMENT_APP_NO_MAIN(XpApp);

int main(int argc, char** argv)
{
    return wxEntry(argc, argv);
}
