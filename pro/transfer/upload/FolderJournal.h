#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "pro/transfer/task/FolderResume.h"

namespace transfer {

// How the upload task file and a folder's journal hold any path exactly.
namespace record_text {

// A path as one field: the bytes that would end a field or an entry, or
// not read back from a line (0x00-0x20, 0x7F, "%", "|", ","), as %XX.
std::string EscapePath(const std::string& path);
bool UnescapePath(const std::string& text, std::string& path);
// A path as an INI section or value: itself when it reads back as it is
// (paths begin with "/"), else escaped whole, its first byte too, so that it
// begins with "%" and can never be taken for a path as it stands.
std::string StoredPath(const std::string& path);
// Reads either form; false when an escaped form does not read.
bool PathFromStored(const std::string& text, std::string& path);
// A decimal number, negative only when `sign` allows; nothing else. Times
// in nanoseconds take 19 digits; one out of range saturates and so matches
// no file.
bool ParseNumber(const std::string& text, bool sign, long long& out);
// An unsigned decimal number of at most 20 digits that fits (an inode, a
// device); nothing else.
bool ParseUnsigned(const std::string& text, unsigned long long& out);

}  // namespace record_text

// The journal of one folder's record: a file of its own beside the task
// file that says which files went up (each with the identity it was sent
// as) and which failed. Changes are appended, so a save costs what changed;
// the file is written anew only when what it holds has become mostly
// history, or when what stands at its name is no journal this store may
// append to. A line is read only whole and only when it parses: a write cut
// short loses at most the changes it carried, which go up again.
//
// Only a sound journal is read or appended to: a regular file of this user
// with one link, whose first line names this folder. Anything else at its
// name (a link, a FIFO, a folder, a file of another user, a second name of
// another file, a journal of another folder, a first line damaged) vouches
// for nothing and is never followed or written through: the next save puts
// a journal written whole in its place by rename.
class FolderJournal {
public:
    struct Contents {
        std::map<std::string, FinishedFile> sent;
        std::set<std::string> failed;
        size_t lines = 0;    // change lines read
        bool sound = false;  // a sound journal of the folder stands at the name
    };

    // Reads the journal at `file` of the folder `root`: true when a sound
    // journal stood there. Anything else reads as empty and not sound, with
    // `error` set when a file there could not be read (ENOENT: none).
    static bool Read(const std::string& file, const std::string& root, Contents& out, int& error);
    // Reads a journal's text; false (nothing read, not sound) when it is
    // not one of the folder `root`.
    static bool Parse(const std::string& text, const std::string& root, Contents& out);
    // Whether a file as fstat tells it may be read or appended to: a
    // regular file of this user with one link.
    static bool IsOwnPlainFile(const struct stat& info);
    // A journal's first line.
    static std::string Header(const std::string& root);
    // The lines that append `changes`.
    static std::string Lines(const std::vector<RecordChange>& changes);
    // What an append came to.
    enum class Appended {
        Done,
        Unsound,  // no sound journal of the folder at the name: write it anew instead
        Failed,   // the write failed (`error`); the file holds what it held
    };
    // Appends `lines` to the sound journal at `file`, with one write: a
    // process killed after it loses none of them (the kernel holds them).
    // `sync` also puts them on the disk before it returns, against a crash
    // of the machine; without it SyncFile does that later. A line left
    // without its end by a crash goes first.
    static Appended Append(const std::string& file, const std::string& root, const std::string& lines, int& error,
                           bool sync = true);
    // Puts what was appended to the journal at `file` on the disk. A name
    // that holds no file of this user's own (gone, or replaced) has nothing
    // of ours to sync: true. False with `error` when the sync failed.
    static bool SyncFile(const std::string& file, int& error);
    // Writes the journal anew, atomically (a file written whole and renamed
    // over the name): every entry of the record, then `tail` (lines of
    // changes made after the record was read). False with `error`.
    static bool Rewrite(const std::string& file, const std::string& root,
                        const std::map<std::string, FinishedFile>& sent, const std::set<std::string>& failed,
                        const std::string& tail, int& error);
    // Written anew once it holds more than this many lines for its entries.
    static size_t RewriteAbove(size_t live) { return 2 * live + 1024; }
};

}  // namespace transfer
