// Entry of the window tests: starts the toolkit on the display that
// run-with-display.sh provides, turns failed toolkit assertions and logged
// errors into test failures (instead of modal message boxes that would
// hang until the time-out), and runs the tests.

#include <cstdio>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>

#if defined(__SANITIZE_THREAD__) && defined(KIV_GUI_TSAN_SUPPRESSIONS)
// The toolkit's libraries are not built with the thread sanitizer; the
// file names those whose internal reports are ignored. Options given in
// TSAN_OPTIONS still apply on top.
extern "C" const char* __tsan_default_options()
{
    return "suppressions=" KIV_GUI_TSAN_SUPPRESSIONS;
}
#endif

#if defined(__SANITIZE_ADDRESS__) && defined(KIV_GUI_LSAN_SUPPRESSIONS)
// Allocations the toolkit's libraries keep until the process ends.
extern "C" const char* __lsan_default_options()
{
    return "suppressions=" KIV_GUI_LSAN_SUPPRESSIONS;
}
#endif

namespace {

void FailOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg)
{
    ADD_FAILURE_AT(file.utf8_str().data(), line)
        << "toolkit assertion in " << func.utf8_str().data() << ": " << cond.utf8_str().data() << " "
        << msg.utf8_str().data();
}

// Errors fail the running test; everything else goes to stderr.
class TestLog : public wxLog {
protected:
    void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo&) override
    {
        if (level <= wxLOG_Error)
            ADD_FAILURE() << "toolkit error: " << msg.utf8_str().data();
        else
            std::fprintf(stderr, "toolkit log: %s\n", msg.utf8_str().data());
    }
};

}  // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();

    // Without an application object GTK aborts during start-up.
    wxApp::SetInstance(new wxApp());
    if (!wxEntryStart(argc, argv)) {
        std::fprintf(stderr, "cannot start the toolkit (no display?)\n");
        return 1;
    }
    wxSetAssertHandler(FailOnAssert);
    delete wxLog::SetActiveTarget(new TestLog);

    int result = RUN_ALL_TESTS();

    delete wxLog::SetActiveTarget(nullptr);
    wxEntryCleanup();
    return result;
}
