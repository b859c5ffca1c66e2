#include "src/ListItem.h"

#include "src/ResourceManager.h"

#include <algorithm>
#include <vector>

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
    // The name's characters; a byte that is no part of a UTF-8 character
    // stands for itself, marked raw.
    struct Piece {
        wchar_t c;
        bool raw;
    };
    std::vector<Piece> pieces;
    const std::wstring whole = Utils::StringS2W(bytes);
    if (!whole.empty() || bytes.empty()) {
        pieces.reserve(whole.size());
        for (wchar_t c : whole) pieces.push_back({c, false});
    } else {
        size_t at = 0;
        while (at < bytes.size()) {
            const unsigned char lead = static_cast<unsigned char>(bytes[at]);
            const size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
            if (length > 0 && at + length <= bytes.size()) {
                const std::wstring one = Utils::StringS2W(bytes.substr(at, length));
                if (one.size() == 1) {
                    pieces.push_back({one[0], false});
                    at += length;
                    continue;
                }
            }
            pieces.push_back({static_cast<wchar_t>(lead), true});
            ++at;
        }
    }
    static const wchar_t kDigits[] = L"0123456789ABCDEF";
    auto hex = [](std::wstring& out, unsigned long value, int digits) {
        for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kDigits[(value >> shift) & 0xF];
    };
    std::wstring shown;
    shown.reserve(pieces.size());
    size_t partStart = 0;
    for (size_t at = 0; at < pieces.size(); ++at) {
        const wchar_t c = pieces[at].c;
        const unsigned long code = static_cast<unsigned long>(c);
        if (pieces[at].raw || code < 0x20 || code == 0x7F) {
            // A byte: the usual escapes of a tab, an LF and a CR, the
            // others by their value.
            if (!pieces[at].raw && c == L'\t')
                shown += L"\\t";
            else if (!pieces[at].raw && c == L'\n')
                shown += L"\\n";
            else if (!pieces[at].raw && c == L'\r')
                shown += L"\\r";
            else {
                shown += L"\\x";
                hex(shown, code, 2);
            }
        } else if ((code >= 0x80 && code < 0xA0) || code == 0x2028 || code == 0x2029) {
            // The other controls, and the line and paragraph separators,
            // which would break the line.
            shown += L"\\u";
            hex(shown, code, 4);
        } else if (c == L'\\') {
            // Doubled, so that an escape never stands for a name's own
            // characters.
            shown += L"\\\\";
        } else if (c == L' ') {
            // A blank at the start or the end of a part of the path.
            auto blank = [&](size_t i) { return !pieces[i].raw && pieces[i].c == L' '; };
            auto slash = [&](size_t i) { return !pieces[i].raw && pieces[i].c == L'/'; };
            bool leading = true;
            for (size_t i = partStart; i < at && leading; ++i) leading = blank(i);
            bool trailing = true;
            for (size_t i = at + 1; i < pieces.size() && !slash(i) && trailing; ++i) trailing = blank(i);
            shown += leading || trailing ? L"\\x20" : L" ";
        } else {
            if (c == L'/') partStart = at + 1;
            shown += c;
        }
    }
    return shown;
}

