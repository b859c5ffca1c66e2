#pragma once

#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <mutex>
#include <ostream>
#include <string>

#include "pro/common/UtilsPathDetail.h"

namespace kivtest {

// Swaps one entry of a folder being listed for something else at the moment
// the listing has read its kind and not yet opened or looked at it: the
// entry moves away and a link (to `put`) or the FIFO at `put` (moved in)
// takes its name. Installed as the listing's entry hook while it lives; the
// hook is a plain function called on the listing's thread.
class EntrySwap {
public:
    enum class Kind { Link, Fifo };

    EntrySwap(const std::string& entry, const std::string& movedTo, Kind kind, const std::string& put)
    {
        State& state = TheState();
        std::lock_guard<std::mutex> lock(state.mutex);
        state.entry = entry;
        state.movedTo = movedTo;
        state.kind = kind;
        state.put = put;
        state.done = false;
        utils_path::SetEntryHookForTest(&Hook);
    }
    ~EntrySwap() { utils_path::SetEntryHookForTest(nullptr); }
    EntrySwap(const EntrySwap&) = delete;
    EntrySwap& operator=(const EntrySwap&) = delete;

    bool Done()
    {
        State& state = TheState();
        std::lock_guard<std::mutex> lock(state.mutex);
        return state.done;
    }

private:
    struct State {
        std::mutex mutex;
        std::string entry, movedTo, put;
        Kind kind = Kind::Link;
        bool done = false;
    };
    static State& TheState()
    {
        static State* state = new State;
        return *state;
    }
    static void Hook(const std::string& path)
    {
        State& state = TheState();
        std::lock_guard<std::mutex> lock(state.mutex);
        if (state.done || path != state.entry) return;
        state.done = true;
        EXPECT_EQ(0, rename(state.entry.c_str(), state.movedTo.c_str()));
        if (state.kind == Kind::Link)
            EXPECT_EQ(0, symlink(state.put.c_str(), state.entry.c_str()));
        else
            EXPECT_EQ(0, rename(state.put.c_str(), state.entry.c_str()));
    }
};

// One swap of a table of them.
struct SwapCase {
    const char* name;
    const char* entry;  // below the test folder
    EntrySwap::Kind kind;
    const char* put;    // the link's target or the FIFO, below the test folder
};
inline void PrintTo(const SwapCase& c, std::ostream* out) { *out << c.name; }

}  // namespace kivtest
