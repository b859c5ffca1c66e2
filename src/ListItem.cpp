#include "src/ListItem.h"

#include "src/ResourceManager.h"

#include <algorithm>

#include "pro/common/Utils.h"

ListItem::ListItem() = default;
ListItem::~ListItem() = default;

namespace {

// A failed file whose reason did not survive a restart (the task file
// keeps the paths of failed files only).
const char kFailedBeforeText[] = "上次上传失败";

}  // namespace

ListItem* ListItem::GetChildItem(size_t index)
{
    if (index >= m_failed.size()) return nullptr;
    if (m_made.size() < m_failed.size()) m_made.resize(m_failed.size());
    std::unique_ptr<ListItem>& made = m_made[index];
    if (made) return made.get();
    // Named by its path below the folder; whole as the tooltip.
    const FailedFile& file = m_failed[index];
    const std::string lead = Utils::StringW2S(m_strKey) + "/";
    const bool below = file.path.size() > lead.size() && file.path.compare(0, lead.size(), lead) == 0;
    made = std::make_unique<ListItem>();
    made->SetParentItem(this);
    made->SetKey(KeyOfBytes(file.path));
    made->SetName(VisibleName(below ? file.path.substr(lead.size()) : file.path));
    made->SetPath(VisibleName(file.path));
    made->SetErrorMsg(Utils::StringS2W(file.reason.empty() ? std::string(kFailedBeforeText) : file.reason));
    made->SetInList(true);
    return made.get();
}

void ListItem::SetPath(const std::wstring& path)
{
    if (path != m_strPath) m_bNameIconMade = false;
    m_strPath = path;
}

void ListItem::SetIsFolder(bool isFolder)
{
    if (isFolder != m_bIsFolder) m_bNameIconMade = false;
    m_bIsFolder = isFolder;
}

const wxIcon& ListItem::GetNameIcon()
{
    if (m_bNameIconMade) return m_nameIcon;
    m_nameIcon = wxIcon();
    if (ResourceManager* res = ResourceManager::GetInstance()) {
        const wxBitmap bitmap = m_bIsFolder ? res->GetFolderIcon() : res->GetIconWithPath(wxString(m_strPath));
        if (bitmap.IsOk()) m_nameIcon.CopyFromBitmap(bitmap);
        // Without the manager nothing is kept, so a later call tries again.
        m_bNameIconMade = true;
    }
    return m_nameIcon;
}

size_t ListItem::GetMadeChildCountForTest() const
{
    size_t made = 0;
    for (const std::unique_ptr<ListItem>& item : m_made) made += item ? 1 : 0;
    return made;
}

std::wstring ListItem::KeyOfBytes(const std::string& bytes)
{
    std::wstring key;
    key.reserve(bytes.size());
    for (unsigned char byte : bytes) key += static_cast<wchar_t>(byte);
    return key;
}

std::string ListItem::BytesOfKey(const std::wstring& key)
{
    std::string bytes;
    bytes.reserve(key.size());
    for (wchar_t c : key) bytes += static_cast<char>(static_cast<unsigned char>(c));
    return bytes;
}

std::wstring VisibleName(const std::string& bytes)
{
    std::wstring whole = Utils::StringS2W(bytes);
    if (whole.empty() && !bytes.empty()) {
        size_t at = 0;
        while (at < bytes.size()) {
            const unsigned char lead = static_cast<unsigned char>(bytes[at]);
            const size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
            if (length > 0 && at + length <= bytes.size()) {
                const std::wstring one = Utils::StringS2W(bytes.substr(at, length));
                if (one.size() == 1) {
                    whole += one;
                    at += length;
                    continue;
                }
            }
            static const wchar_t kDigits[] = L"0123456789ABCDEF";
            whole += L"\\x";
            whole += kDigits[lead >> 4];
            whole += kDigits[lead & 0xF];
            ++at;
        }
    }
    std::wstring shown;
    shown.reserve(whole.size());
    size_t partStart = 0;
    for (size_t at = 0; at < whole.size(); ++at) {
        const wchar_t c = whole[at];
        if (c == L'/') partStart = at + 1;
        if (c < 0x20) {
            shown += static_cast<wchar_t>(0x2400 + c);
        } else if (c == 0x7F) {
            shown += L'\x2421';
        } else if (c == L' ') {
            // A blank at the start or the end of a part of the path.
            const size_t partEnd = std::min(whole.find(L'/', at), whole.size());
            const size_t next = whole.find_first_not_of(L' ', at);
            const bool leading = whole.find_first_not_of(L' ', partStart) >= at;
            const bool trailing = next == std::wstring::npos || next >= partEnd;
            shown += leading || trailing ? L'\x2423' : L' ';
        } else {
            shown += c;
        }
    }
    return shown;
}

