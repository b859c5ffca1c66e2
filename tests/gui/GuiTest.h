#pragma once

#include <dlfcn.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>

#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/evtloop.h>
#include <wx/timer.h>

namespace kivtest {

// Handles the toolkit's events (events posted from other threads included)
// until the condition holds; false when the deadline passes first. Waits for
// events, never for a fixed time.
inline bool PumpUntil(const std::function<bool()>& condition,
                      std::chrono::seconds deadline = std::chrono::seconds(30))
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    wxEventLoop loop;
    wxEventLoopActivator activate(&loop);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        wxTheApp->ProcessPendingEvents();
        loop.DispatchTimeout(10);
        wxTheApp->ProcessIdle();
    }
    return true;
}

// Whether the toolkit itself shows the window. Its own flag (IsShown) can
// say shown for a hidden window: a map asked for before a hide that arrives
// late sets it.
inline bool ShownByTheToolkit(wxWindow* window)
{
    using Visible = int (*)(void*);
    static const auto visible = reinterpret_cast<Visible>(dlsym(RTLD_DEFAULT, "gtk_widget_get_visible"));
    return window->IsShown() && (!visible || visible(window->GetHandle()));
}

// The modal dialog that is up (the newest), if any.
inline wxDialog* ModalUp()
{
    wxDialog* up = nullptr;
    for (wxWindow* window : wxTopLevelWindows) {
        wxDialog* dialog = dynamic_cast<wxDialog*>(window);
        if (dialog && dialog->IsModal() && dialog->IsShownOnScreen()) up = dialog;
    }
    return up;
}

// Presses the button of that id in the window, as a click does.
inline void PressButton(wxWindow* window, int id)
{
    wxWindow* button = window ? window->FindWindow(id) : nullptr;
    if (!button) return;
    wxCommandEvent event(wxEVT_BUTTON, id);
    event.SetEventObject(button);
    button->ProcessWindowEvent(event);
}

// A timer whose next tick comes `ms` after the last tick's work has ended,
// never at once: a tick that takes longer than its period (on a loaded
// machine, under a sanitizer) would otherwise be due again as it returns,
// and the loop would never get to its idle work, where queued calls and
// posted events run.
class PacedTimer : public wxTimer {
public:
    explicit PacedTimer(int ms) : m_ms(ms) { StartOnce(ms); }
    void Notify() final
    {
        Tick();
        if (!m_halted) StartOnce(m_ms);
    }
    // No more ticks.
    void Halt()
    {
        m_halted = true;
        Stop();
    }

protected:
    virtual void Tick() = 0;

private:
    int m_ms;
    bool m_halted = false;
};

// Calls `step` every `ms` milliseconds, in whatever loop runs, until it
// answers true.
class Ticker : public PacedTimer {
public:
    Ticker(int ms, std::function<bool()> step) : PacedTimer(ms), m_step(std::move(step)) {}
    void Tick() override
    {
        if (m_done) return;
        m_done = m_step();
        if (m_done) Halt();
    }
    bool Done() const { return m_done; }

private:
    std::function<bool()> m_step;
    bool m_done = false;
};

// The home folder the test runs with (its HOME).
inline std::string Home()
{
    const char* home = std::getenv("HOME");
    return home ? home : "";
}

// "中文" in GBK: a name that is not UTF-8.
const char kGbkName[] = "\xD6\xD0\xCE\xC4.txt";

}  // namespace kivtest
