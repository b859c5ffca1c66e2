#include "pro/transfer/download/DownloadResumeManager.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "pro/common/Utils.h"
#include "pro/transfer/download/DownloadTaskObj.h"

namespace transfer {

namespace {

// Keys beside the Parts' own: the temporary file's device and inode.
const char* const kTemporaryDeviceKey = "tmpdevice";
const char* const kTemporaryInodeKey = "tmpinode";

// A plain decimal number that fits; false (out 0) for anything else.
bool ParseUnsigned(const std::string& text, unsigned long long& out)
{
    out = 0;
    if (text.empty() || text.size() > 20 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
    if (errno == ERANGE) return false;
    out = value;
    return true;
}

}  // namespace

DownloadResumeObj::DownloadResumeObj() : m_bHasBlockList(false) {}

DownloadResumeObj::~DownloadResumeObj() = default;

DownloadResumeManager::DownloadResumeManager() : m_nSession(0)
{
    // Links and local paths of the user: for the user only.
    m_iniFile.SetFileMode(0600);
}

DownloadResumeManager::~DownloadResumeManager() = default;

void DownloadResumeManager::SetSession(unsigned session)
{
    MutexLocker lock(m_sessionMutex);
    m_nSession = session;
}

bool DownloadResumeManager::IsStale(const ITaskObj* task) const
{
    unsigned session = task->GetSession();
    unsigned current = m_nSession.load();
    return session != 0 && current != 0 && session != current;
}

std::string DownloadResumeManager::BlockListToString(const std::vector<int>& blocks)
{
    std::string text;
    for (size_t i = 0; i < blocks.size(); ++i) {
        if (i > 0) text += ";";
        text += Utils::StringI2S(blocks[i]);
    }
    return text;
}

std::vector<int> DownloadResumeManager::BlockListFromString(const std::string& text)
{
    std::vector<int> blocks;
    for (const std::string& piece : Utils::StringSplit(text, ";")) {
        // A damaged entry must not mark some other block written.
        if (piece.empty() || piece.size() > 10 || piece.find_first_not_of("0123456789") != std::string::npos)
            continue;
        long long value = Utils::StringS2I(piece);
        if (value > INT_MAX) continue;
        blocks.push_back(static_cast<int>(value));
    }
    return blocks;
}

void DownloadResumeManager::Update(ITaskObj* record)
{
    DownloadTaskObj* task = dynamic_cast<DownloadTaskObj*>(record);
    if (!task) return;
    MutexLocker lock(m_sessionMutex);
    if (IsStale(task)) return;
    const std::string section = task->GetUrl();
    m_iniFile.Update(section, "path", task->GetPath());
    m_iniFile.Update(section, "referer", task->GetReferer());
    m_iniFile.Update(section, "totalsize", Utils::StringI2S(task->GetTotalSize()));
    if (task->GetBlockCount() > 0) {
        // The list and the bytes it holds come from one look at the table.
        std::vector<int> done;
        long long bytes = 0;
        {
            TaskLocker taskLock(*task);
            done = task->GetFinishBlockList();
            bytes = task->GetFinishedBytes();
        }
        m_iniFile.Update(section, "blocklist", BlockListToString(done));
        m_iniFile.Update(section, "transfersize", Utils::StringI2S(bytes));
    }
    unsigned long long device = 0, inode = 0;
    task->GetTemporaryIdentity(device, inode);
    if (inode != 0) {
        m_iniFile.Update(section, kTemporaryDeviceKey, std::to_string(device));
        m_iniFile.Update(section, kTemporaryInodeKey, std::to_string(inode));
    } else {
        m_iniFile.RemoveKey(section, kTemporaryDeviceKey);
        m_iniFile.RemoveKey(section, kTemporaryInodeKey);
    }
    NoteChange(false);
}

void DownloadResumeManager::RemoveTask(ITaskObj* task)
{
    if (!task) return;
    MutexLocker lock(m_sessionMutex);
    if (IsStale(task)) return;
    Remove(task->GetUrl());
}

IResumeObj* DownloadResumeManager::Get(const std::string& section)
{
    DownloadResumeObj* record = new DownloadResumeObj;
    record->m_strSection = section;
    std::string total;
    if (!m_iniFile.GetValue(section, "path", record->m_strPath) ||
        !m_iniFile.GetValue(section, "referer", record->m_strReferer) ||
        !m_iniFile.GetValue(section, "totalsize", total)) {
        delete record;
        return nullptr;
    }
    record->m_nTotalSize = Utils::StringS2I(total);
    std::string value;
    if (m_iniFile.GetValue(section, "transfersize", value)) record->m_nTransferSize = Utils::StringS2I(value);
    if (m_iniFile.GetValue(section, "blocklist", value)) {
        record->m_bHasBlockList = true;
        record->m_blockList = BlockListFromString(value);
    }
    std::string device, inode;
    // Both or neither: a temporary file the record cannot name is no one's.
    if (m_iniFile.GetValue(section, kTemporaryDeviceKey, device) &&
        m_iniFile.GetValue(section, kTemporaryInodeKey, inode) &&
        (!ParseUnsigned(device, record->m_nTemporaryDevice) || !ParseUnsigned(inode, record->m_nTemporaryInode))) {
        record->m_nTemporaryDevice = 0;
        record->m_nTemporaryInode = 0;
    }
    if (record->m_nTotalSize < 0 || record->m_nTransferSize < 0 || record->m_nTransferSize > record->m_nTotalSize) {
        // Sizes no download can have: the record's path starts afresh.
        record->m_nTotalSize = 0;
        record->m_nTransferSize = 0;
        record->m_bHasBlockList = false;
        record->m_blockList.clear();
    }
    return record;
}

int DownloadResumeManager::ApplyBlockList(DownloadTaskObj* task, const std::vector<int>& blocks)
{
    int changed = 0;
    TaskLocker lock(*task);
    for (int index : blocks) {
        if (index < task->GetBlockCount() && task->MarkBlockDone(index)) ++changed;
    }
    return changed;
}

bool DownloadResumeManager::LoadResumeObj(ITaskObj* base)
{
    DownloadTaskObj* task = dynamic_cast<DownloadTaskObj*>(base);
    if (!task) return false;
    IResumeObj* stored = Get(task->GetUrl());
    if (!stored) {
        task->SetIsResume(false);
        task->SetHasBlockRecord(false);
        return true;
    }
    DownloadResumeObj* record = static_cast<DownloadResumeObj*>(stored);
    task->SetPath(record->m_strPath);
    task->SetReferer(record->m_strReferer);
    task->SetTotalSize(record->m_nTotalSize);
    task->SetTransferSize(record->m_nTransferSize);
    task->SetIsResume(true);
    task->SetHasBlockRecord(record->m_bHasBlockList);
    task->SetTemporaryIdentity(record->m_nTemporaryDevice, record->m_nTemporaryInode);
    delete record;
    return true;
}

void DownloadResumeManager::LoadBlockStatus(DownloadTaskObj* task)
{
    if (!task) return;
    IResumeObj* stored = Get(task->GetUrl());
    if (!stored) return;
    DownloadResumeObj* record = static_cast<DownloadResumeObj*>(stored);
    if (task->GetBlockCount() > 0) ApplyBlockList(task, record->m_blockList);
    delete record;
}

}  // namespace transfer
