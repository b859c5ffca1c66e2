/*
 * Translates download records between values in memory and sections of an ini file, one section
 * per URL. ApplyRecord writes a section; Get reads one back, after applying queued records, and
 * checks what it finds. RecordOf and RecordedBlocks build on Get, so they see the same checked
 * values. A missing required key makes the record read as absent, while damaged optional values
 * are dropped or reset and the path survives.
 */
#include "pro/transfer/download/DownloadResumeManager.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <variant>

#include "pro/common/Utils.h"

namespace transfer {

namespace {

// Keys beside the Parts' own: the temporary file's device and inode.
const char* const kTemporaryDeviceKey = "tmpdevice";
const char* const kTemporaryInodeKey = "tmpinode";

// A plain decimal number that fits; false (out 0) for anything else.
bool ParseUnsigned(const std::string& text, unsigned long long& out)
{
    out = 0;
    // The digit test comes first because strtoull itself takes leading spaces and signs, and would
    // turn "-1" into the largest value. Twenty digits is the length of the largest 64-bit number;
    // a larger one of that length is caught by ERANGE below.
    if (text.empty() || text.size() > 20 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    // strtoull sets errno on overflow but does not clear it on success, so an old ERANGE would
    // refuse a good number.
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
    if (errno == ERANGE) return false;
    out = value;
    return true;
}

}  // namespace

DownloadResumeObj::DownloadResumeObj() : m_bHasBlockList(false) {}

DownloadResumeObj::~DownloadResumeObj() = default;

DownloadResumeManager::DownloadResumeManager()
{
    // Links and local paths of the user: for the user only.
    m_iniFile.SetFileMode(0600);
}

DownloadResumeManager::~DownloadResumeManager() = default;

std::string DownloadResumeManager::BlockListToString(const std::vector<int>& blocks)
{
    std::string text;
    for (size_t i = 0; i < blocks.size(); ++i) {
        if (i > 0) text += ";";
        text += Utils::StringI2S(blocks[i]);
    }
    return text;
}

// Order and duplicates are kept: "3;x;3" gives 3, 3. MarkBlocksDone counts such a repeat once.
std::vector<int> DownloadResumeManager::BlockListFromString(const std::string& text)
{
    std::vector<int> blocks;
    for (const std::string& piece : Utils::StringSplit(text, ";")) {
        // A damaged entry must not mark some other block written.
        if (piece.empty() || piece.size() > 10 || piece.find_first_not_of("0123456789") != std::string::npos)
            continue;
        long long value = Utils::StringS2I(piece);
        // Ten digits can exceed an int, so the range is checked before narrowing: 2147483647
        // stays, 2147483648 is dropped.
        if (value > INT_MAX) continue;
        blocks.push_back(static_cast<int>(value));
    }
    return blocks;
}

void DownloadResumeManager::ApplyRecord(TaskRecord& value)
{
    // A record that holds another kind of task leaves the file as it is.
    const DownloadRecord* record = std::get_if<DownloadRecord>(&value.value);
    if (!record) return;
    const std::string& section = value.key;
    m_iniFile.Update(section, "path", record->path);
    m_iniFile.Update(section, "referer", record->referer);
    m_iniFile.Update(section, "totalsize", Utils::StringI2S(record->totalSize));
    // An unsized record leaves both keys untouched, so a resumed task saved before its block table
    // is built keeps the progress of the earlier run.
    if (record->sized) {
        m_iniFile.Update(section, "blocklist", BlockListToString(record->blocks));
        m_iniFile.Update(section, "transfersize", Utils::StringI2S(record->transferSize));
    }
    // Inode 0 means no temporary file is known. The old keys are then removed, or the record would
    // go on naming a file of an earlier run.
    if (record->temporaryInode != 0) {
        m_iniFile.Update(section, kTemporaryDeviceKey, std::to_string(record->temporaryDevice));
        m_iniFile.Update(section, kTemporaryInodeKey, std::to_string(record->temporaryInode));
    } else {
        m_iniFile.RemoveKey(section, kTemporaryDeviceKey);
        m_iniFile.RemoveKey(section, kTemporaryInodeKey);
    }
}

IResumeObj* DownloadResumeManager::Get(const std::string& section)
{
    ApplyQueued();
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
    // The presence of the key sets the flag, not its content: a list whose pieces are all dropped
    // still counts as sized.
    if (m_iniFile.GetValue(section, "blocklist", value)) {
        record->m_bHasBlockList = true;
        record->m_blockList = BlockListFromString(value);
    }
    std::string device, inode;
    // Both or neither: a temporary file the record cannot name is no one's.
    if (m_iniFile.GetValue(section, kTemporaryDeviceKey, device) &&
        m_iniFile.GetValue(section, kTemporaryInodeKey, inode) &&
        (!ParseUnsigned(device, record->m_nTemporaryDevice) || !ParseUnsigned(inode, record->m_nTemporaryInode))) {
        // A good device may already be stored beside a bad inode, so both are cleared.
        record->m_nTemporaryDevice = 0;
        record->m_nTemporaryInode = 0;
    }
    if (record->m_nTotalSize < 0 || record->m_nTransferSize < 0 || record->m_nTransferSize > record->m_nTotalSize) {
        // Sizes no download can have: the record's path starts afresh.
        record->m_nTotalSize = 0;
        record->m_nTransferSize = 0;
        // Without the flag RecordOf reports the download as unsized. Referer and temporary file
        // identity stay as read.
        record->m_bHasBlockList = false;
        record->m_blockList.clear();
    }
    return record;
}

bool DownloadResumeManager::RecordOf(const std::string& url, TaskRecord& value)
{
    // Get hands over ownership, so the pointer frees the object on every return. The cast holds
    // because Get creates no other type.
    std::unique_ptr<IResumeObj> stored(Get(url));
    if (!stored) return false;
    const DownloadResumeObj& record = static_cast<const DownloadResumeObj&>(*stored);
    DownloadRecord download;
    download.path = record.m_strPath;
    download.referer = record.m_strReferer;
    download.totalSize = record.m_nTotalSize;
    download.transferSize = record.m_nTransferSize;
    download.sized = record.m_bHasBlockList;
    download.blocks = record.m_blockList;
    download.temporaryDevice = record.m_nTemporaryDevice;
    download.temporaryInode = record.m_nTemporaryInode;
    value.key = url;
    value.value = std::move(download);
    return true;
}

// An empty result does not tell a missing record from one without finished blocks.
std::vector<int> DownloadResumeManager::RecordedBlocks(const std::string& url)
{
    std::unique_ptr<IResumeObj> stored(Get(url));
    if (!stored) return std::vector<int>();
    return static_cast<const DownloadResumeObj&>(*stored).m_blockList;
}

}  // namespace transfer
