/*
 * Turns the record of a folder into lines of text and back, and keeps that text in a file. Lines
 * and Rewrite write the text, Append adds to it, and Read passes it to Parse, which replays the
 * changes in file order, so the later line for a path decides. Reading and appending both start by
 * comparing the first line with Header, so the two must agree on its exact bytes. Paths pass
 * through EscapePath on the way out and UnescapePath on the way in, which is what lets blanks and
 * newlines separate fields and lines. No state is kept between calls.
 */
#include "pro/transfer/upload/FolderJournal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "pro/common/ErrorManager.h"
#include "pro/common/Utils.h"
#include "pro/common/XPIniFile.h"

namespace transfer {

namespace record_text {

namespace {

// Takes an unsigned char so that the shift yields 0 to 15 for bytes above 0x7F too; a negative
// char would index outside kHex. For example '|' (0x7C) becomes "%7C".
void AppendEscaped(std::string& out, unsigned char c)
{
    static const char* const kHex = "0123456789ABCDEF";
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 15];
}

}  // namespace

// Bytes from 0x80 up pass unchanged, so UTF-8 names stay readable. Escaping "%" itself keeps the
// text unambiguous: "/a b%" becomes "/a%20b%25".
std::string EscapePath(const std::string& path)
{
    std::string out;
    out.reserve(path.size());
    for (unsigned char c : path) {
        if (c <= 0x20 || c == 0x7F || c == '%' || c == '|' || c == ',')
            AppendEscaped(out, c);
        else
            out += static_cast<char>(c);
    }
    return out;
}

bool UnescapePath(const std::string& text, std::string& path)
{
    path.clear();
    path.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            path += text[i];
            continue;
        }
        // Both digits must be there: in "a%4" the "%" is at 1, and 1 + 2 equals the size of 3, so
        // the text is refused.
        if (i + 2 >= text.size()) return false;
        const int high = Utils::HexDigitValue(text[i + 1]);
        const int low = Utils::HexDigitValue(text[i + 2]);
        if (high < 0 || low < 0) return false;
        path += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return !path.empty();
}

std::string StoredPath(const std::string& path)
{
    if (path.empty()) return path;
    // Line ends would split an INI entry, and blanks at the end may not survive reading. A path
    // such as "/a " is therefore stored as "%2Fa%20".
    const bool plain = path[0] != '%' && path.find_first_of("\r\n") == std::string::npos && path.back() != ' ' &&
                       path.back() != '\t';
    if (plain) return path;
    std::string out;
    AppendEscaped(out, static_cast<unsigned char>(path[0]));
    return out + EscapePath(path.substr(1));
}

bool ParseNumber(const std::string& text, bool sign, long long& out)
{
    // The count of sign characters to skip. A lone "-" is refused, and the limit of 19 applies to
    // the digits without the sign.
    const size_t digits = sign && !text.empty() && text[0] == '-' ? 1 : 0;
    if (text.size() <= digits || text.size() - digits > 19) return false;
    if (text.find_first_not_of("0123456789", digits) != std::string::npos) return false;
    out = Utils::StringS2I(text);
    return true;
}

bool ParseUnsigned(const std::string& text, unsigned long long& out)
{
    // The digits are checked first because strtoull itself would accept leading blanks and a sign.
    // Twenty digits can still overflow, as 99999999999999999999 does; that shows only in errno,
    // which is why it is cleared before the call.
    if (text.empty() || text.size() > 20 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    errno = 0;
    out = std::strtoull(text.c_str(), nullptr, 10);
    return errno == 0;
}

bool PathFromStored(const std::string& text, std::string& path)
{
    // Only the first byte tells the forms apart, so "/a%20b" is taken as it stands and not
    // unescaped.
    if (text.empty() || text[0] != '%') {
        path = text;
        return !path.empty();
    }
    return UnescapePath(text, path);
}

}  // namespace record_text

namespace {

const char* const kMagic = "kiv-folder-journal 1 ";


// The order of the six fields is the one Parse reads by index; the path comes last because Parse
// takes it from the back for every kind of line.
std::string SentLine(const std::string& path, const FinishedFile& file)
{
    return "S " + Utils::StringI2S(file.size) + " " + Utils::StringI2S(file.mtime) + " " +
           Utils::StringI2S(file.ctime) + " " + std::to_string(file.inode) + " " + record_text::EscapePath(path) +
           "\n";
}

// write may take only part of the data, so the loop goes on from what was taken. On false some
// bytes may already be in the file, and the caller has to cut them off.
bool WriteAll(int fd, const std::string& data)
{
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Where the file's last whole line ends (0 when it holds none).
off_t WholeLinesEnd(int fd, off_t size)
{
    // Searches backwards in blocks, so a long journal costs little when its last line is near the
    // end. For 10000 bytes the reads start at 5904, 1808 and 0 until a newline turns up; in
    // "ab\ncd" it is at index 2 and the result is 3.
    char block[4096];
    for (off_t end = size; end > 0;) {
        const off_t from = end > static_cast<off_t>(sizeof block) ? end - static_cast<off_t>(sizeof block) : 0;
        const ssize_t n = pread(fd, block, static_cast<size_t>(end - from), from);
        if (n <= 0) return size;  // not known: left as it is
        for (ssize_t i = n - 1; i >= 0; --i)
            if (block[i] == '\n') return from + i + 1;
        end = from;
    }
    return 0;
}


}  // namespace

// The closing newline is part of what is compared, so a journal of "/ab" does not pass for one of
// "/a".
std::string FolderJournal::Header(const std::string& root) { return kMagic + record_text::EscapePath(root) + "\n"; }

bool FolderJournal::IsOwnPlainFile(const struct stat& info)
{
    return S_ISREG(info.st_mode) && info.st_uid == geteuid() && info.st_nlink == 1;
}

bool FolderJournal::Read(const std::string& file, const std::string& root, Contents& out, int& error)
{
    out = Contents();
    error = 0;
    std::string text;
    bool regular = false;
    struct stat info;
    if (!XPIniFile::ReadRegularFile(file, text, error, regular, &info)) {
        // Nothing kept there yet, or nothing of ours: nothing counts as sent.
        if (error != ENOENT) Utils::OutputDebugStringEx("FolderJournal: not read: " + file);
        return false;
    }
    if (!IsOwnPlainFile(info)) {
        Utils::OutputDebugStringEx("FolderJournal: not a file of this user's own: " + file);
        return false;
    }
    if (!Parse(text, root, out)) Utils::OutputDebugStringEx("FolderJournal: of another folder, not read: " + file);
    return out.sound;
}

bool FolderJournal::Parse(const std::string& text, const std::string& root, Contents& out)
{
    out = Contents();
    const std::string header = Header(root);
    if (text.compare(0, header.size(), header) != 0) return false;
    // The first line alone decides soundness; damaged lines further down are skipped without
    // taking it back.
    out.sound = true;
    size_t start = header.size();
    for (;;) {
        const size_t end = text.find('\n', start);
        if (end == std::string::npos) break;  // a line cut short is not read
        const std::vector<std::string> fields = Utils::StringSplit(text.substr(start, end - start), " ");
        start = end + 1;
        // Counted before the line is checked, so lines that are skipped below still add to the
        // total.
        ++out.lines;
        std::string path;
        if (fields.size() < 2 || fields[0].size() != 1 || !record_text::UnescapePath(fields.back(), path) ||
            !Utils::IsPathBelow(root, path))
            continue;
        switch (fields[0][0]) {
        case RecordChange::kSent: {
            // Parsed into a local, so a line with a bad number leaves an earlier entry for the
            // same path as it was.
            FinishedFile sent;
            if (fields.size() != 6 || !record_text::ParseNumber(fields[1], false, sent.size) ||
                !record_text::ParseNumber(fields[2], true, sent.mtime) ||
                !record_text::ParseNumber(fields[3], true, sent.ctime) ||
                !record_text::ParseUnsigned(fields[4], sent.inode))
                break;
            out.sent[path] = sent;
            break;
        }
        case RecordChange::kUnsent:
            if (fields.size() == 2) out.sent.erase(path);
            break;
        // The two sets are independent: a sent line does not take the path out of `failed`, only a
        // kCleared line does.
        case RecordChange::kFailed:
            if (fields.size() == 2) out.failed.insert(path);
            break;
        case RecordChange::kCleared:
            if (fields.size() == 2) out.failed.erase(path);
            break;
        default:
            break;
        }
    }
    return true;
}

std::string FolderJournal::Lines(const std::vector<RecordChange>& changes)
{
    std::string text;
    for (const RecordChange& change : changes) {
        if (change.kind == RecordChange::kSent) {
            text += SentLine(change.path, change.file);
        } else {
            text += static_cast<char>(change.kind);
            text += ' ';
            text += record_text::EscapePath(change.path);
            text += '\n';
        }
    }
    return text;
}

FolderJournal::Appended FolderJournal::Append(const std::string& file, const std::string& root,
                                              const std::string& lines, int& error, bool sync)
{
    error = 0;
    // Returns before the file is opened, so Done for empty `lines` says nothing about whether a
    // journal exists.
    if (lines.empty()) return Appended::Done;
    // Never made here, never through a link, never waiting on a FIFO.
    const int fd = Utils::OpenHeld(file, O_RDWR | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return Appended::Unsound;
    struct stat info;
    const std::string header = Header(root);
    std::string first(header.size(), '\0');
    // The size is checked before the read, and pread leaves the file offset alone. The comparison
    // runs on the open descriptor, so it concerns the very file that is written below.
    if (fstat(fd, &info) != 0 || !IsOwnPlainFile(info) || info.st_size < static_cast<off_t>(header.size()) ||
        pread(fd, &first[0], first.size(), 0) != static_cast<ssize_t>(first.size()) || first != header) {
        close(fd);
        return Appended::Unsound;
    }
    // A write cut short by a crash left a line without its end: it goes,
    // so that it never reads as a line with what follows.
    const off_t whole = WholeLinesEnd(fd, info.st_size);
    // The header just matched ends in a newline, so this is reached only if the file changed in
    // the meantime.
    if (whole < static_cast<off_t>(header.size())) {
        close(fd);
        return Appended::Unsound;
    }
    // The new size is remembered because a failed write is rolled back to it. With 120 bytes and
    // the last newline at index 99, the file is cut to 100, and a failure later cuts to 100 again,
    // not to 120.
    if (whole < info.st_size && ftruncate(fd, whole) == 0) info.st_size = whole;
    bool ok = WriteAll(fd, lines) && (!sync || fsync(fd) == 0);
    if (!ok) {
        error = errno != 0 ? errno : EIO;
        // What did not go whole goes not at all: the next append starts on
        // a line of its own.
        if (ftruncate(fd, info.st_size) == 0) fsync(fd);
    }
    if (close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    return ok ? Appended::Done : Appended::Failed;
}

bool FolderJournal::SyncFile(const std::string& file, int& error)
{
    error = 0;
    // Read access is enough, since fsync flushes what was written through other descriptors of the
    // same file too.
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return true;
    struct stat info;
    bool ok = true;
    if (fstat(fd, &info) == 0 && IsOwnPlainFile(info) && fsync(fd) != 0) {
        ok = false;
        error = errno != 0 ? errno : EIO;
    }
    close(fd);
    return ok;
}

bool FolderJournal::Rewrite(const std::string& file, const std::string& root,
                            const std::map<std::string, FinishedFile>& sent, const std::set<std::string>& failed,
                            const std::string& tail, int& error)
{
    // The letters written here and in SentLine must be those Parse switches on. `tail` goes last
    // so that its newer changes override the entries before it when the file is replayed.
    std::string data = Header(root);
    for (const auto& entry : sent) data += SentLine(entry.first, entry.second);
    for (const std::string& path : failed) data += "F " + record_text::EscapePath(path) + "\n";
    data += tail;
    // Cleared so that a failure that sets no errno is reported as EIO and not as some older error.
    errno = 0;
    if (Utils::WriteFileAtomic(file, data, 0600)) {
        error = 0;
        return true;
    }
    error = errno != 0 ? errno : EIO;
    return false;
}

}  // namespace transfer
