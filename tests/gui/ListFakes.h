#pragma once

// Fakes of the facade's task side and of the window around the task list,
// and small helpers to read the list's cells.

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <wx/dataview.h>
#include <wx/string.h>

#include "facade/IKivTaskCore.h"
#include "facade/IKivTaskDelegate.h"
#include "pro/transfer/task/ITaskObj.h"
#include "pro/transfer/task/TaskItem.h"
#include "src/IListViewHost.h"

namespace kivtest {

// Relays reports to its task delegate the way the facade does: under one
// lock that SetTaskDelegate takes too, so a delegate that clears itself is
// not reached afterwards. The counts are set by the test; the time left
// reads 0 unless the speed was asked first, as the engine's does.
class FakeTaskCore : public IKivTaskCore {
public:
    void SetTaskDelegate(IKivTaskDelegate* delegate) override
    {
        std::lock_guard<std::mutex> lock(m_relay);
        m_delegate = delegate;
    }
    IKivTaskDelegate* Delegate()
    {
        std::lock_guard<std::mutex> lock(m_relay);
        return m_delegate;
    }

    void Add(transfer::TaskItem task)
    {
        std::lock_guard<std::mutex> lock(m_relay);
        if (m_delegate) m_delegate->AddTask(&task);
    }
    void Update(transfer::TaskItem task)
    {
        std::lock_guard<std::mutex> lock(m_relay);
        if (m_delegate) m_delegate->UpdateTask(&task);
    }
    void Del(const std::wstring& key)
    {
        std::lock_guard<std::mutex> lock(m_relay);
        if (m_delegate) m_delegate->DelTask(key);
    }

    int GetTaskCount() override { return taskCount; }
    int GetWorkCount() override { return workCount; }
    long long GetCurrentSpeed() override
    {
        m_speedAsked = true;
        return speed;
    }
    int GetLeftTime() override { return m_speedAsked.exchange(false) ? leftTime.load() : 0; }
    std::map<std::string, std::string> GetErrorList(const std::string& folderKey) override
    {
        std::lock_guard<std::mutex> lock(m_lists);
        askedForErrors.push_back(folderKey);
        auto it = errorLists.find(folderKey);
        return it == errorLists.end() ? std::map<std::string, std::string>() : it->second;
    }

    std::atomic<int> taskCount{0};
    std::atomic<int> workCount{0};
    std::atomic<long long> speed{0};
    std::atomic<int> leftTime{0};
    // Read and written on the user-interface thread only.
    std::map<std::string, std::map<std::string, std::string>> errorLists;
    std::vector<std::string> askedForErrors;

private:
    std::mutex m_relay;
    std::mutex m_lists;
    IKivTaskDelegate* m_delegate = nullptr;
    std::atomic<bool> m_speedAsked{false};
};

// Records the status text and the tool exchanges.
class FakeListHost : public IListViewHost {
public:
    struct Swap {
        int oldId;
        int newId;
        wxString label;
        wxBitmap bitmap;
    };

    int GetWidth() override { return 660; }
    void UpdateStatusBar(const wxString& text) override { status = text; }
    void UpdateToolbarItem(int oldId, int newId, const wxString& label, const wxBitmap& bitmap) override
    {
        swaps.push_back({oldId, newId, label, bitmap});
    }

    wxString status;
    std::vector<Swap> swaps;
};

inline transfer::TaskItem Task(const std::wstring& path, transfer::TaskStatus status, long long total = 0,
                               long long sent = 0, long long speed = 0, bool folder = false,
                               const std::wstring& tips = L"")
{
    transfer::TaskItem task;
    task.key = path;
    task.path = path;
    task.name = path.substr(path.rfind(L'/') + 1);
    task.status = static_cast<unsigned char>(status);
    task.totalSize = total;
    task.transferSize = sent;
    task.speed = speed;
    task.isFolder = folder;
    task.errorTips = tips;
    return task;
}

// The text of a cell as the model gives it (an icon cell's text).
inline wxString CellText(const wxDataViewListModel& model, unsigned int row, unsigned int col)
{
    wxVariant value;
    model.GetValueByRow(value, row, col);
    if (value.GetType() == "wxDataViewIconText") {
        wxDataViewIconText iconText;
        iconText << value;
        return iconText.GetText();
    }
    return value.GetString();
}

inline std::string Utf8(const wxString& text)
{
    return std::string(text.utf8_str().data());
}

}  // namespace kivtest
