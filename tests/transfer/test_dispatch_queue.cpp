#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "pro/transfer/task/DispatchQueue.h"

namespace {

using transfer::DispatchQueue;
using Verdict = DispatchQueue::Verdict;
using Keys = std::vector<std::string>;

// A key's lane is its first letter.
DispatchQueue::Ticket Push(DispatchQueue& queue, const std::string& key)
{
    return queue.Push(key.substr(0, 1), key);
}

struct Pass {
    Keys looked;  // the keys the pass looked at, in order
    std::string taken;
    bool took = false;
};

// One pass in which the keys of `waiting` must wait and those of `gone` no
// longer wait; any other key starts.
Pass RunPass(DispatchQueue& queue, const std::set<std::string>& waiting = {}, const std::set<std::string>& gone = {})
{
    Pass pass;
    pass.took = queue.Pass(
        [&](const std::string& key, DispatchQueue::Ticket) {
            pass.looked.push_back(key);
            if (gone.count(key)) return Verdict::Drop;
            if (waiting.count(key)) return Verdict::Wait;
            return Verdict::Take;
        },
        &pass.taken);
    return pass;
}

// What is left, in the order it starts when nothing waits.
Keys Drain(DispatchQueue& queue)
{
    Keys out;
    for (Pass pass = RunPass(queue); pass.took; pass = RunPass(queue)) out.push_back(pass.taken);
    return out;
}

// A pass takes the first queued key that may start. A key that waits holds
// back its lane, never another; a key that no longer waits leaves, and the
// next in queue order is looked at, which need not be the next of its lane.
TEST(DispatchQueue, APassTakesTheFirstQueuedKeyThatMayStart)
{
    const Keys queued = {"a1", "b1", "a2", "c1", "b2"};
    struct Case {
        const char* name;
        std::set<std::string> waiting;
        std::set<std::string> gone;
        Keys looked;
        const char* taken;  // "" for none
        Keys left;
    } cases[] = {
        {"nothing waits", {}, {}, {"a1"}, "a1", {"b1", "a2", "c1", "b2"}},
        {"a waits", {"a1"}, {}, {"a1", "b1"}, "b1", {"a1", "a2", "c1", "b2"}},
        {"a1 gone", {}, {"a1"}, {"a1", "b1"}, "b1", {"a2", "c1", "b2"}},
        {"a1 gone, b waits", {"b1"}, {"a1"}, {"a1", "b1", "a2"}, "a2", {"b1", "c1", "b2"}},
        {"a and b wait", {"a1", "b1"}, {}, {"a1", "b1", "c1"}, "c1", {"a1", "b1", "a2", "b2"}},
        {"a gone, b waits", {"b1"}, {"a1", "a2"}, {"a1", "b1", "a2", "c1"}, "c1", {"b1", "b2"}},
        {"everything waits or is gone", {"a1", "b1"}, {"c1"}, {"a1", "b1", "c1"}, "", {"a1", "b1", "a2", "b2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DispatchQueue queue;
        for (const std::string& key : queued) Push(queue, key);
        const Pass pass = RunPass(queue, c.waiting, c.gone);
        EXPECT_EQ(c.looked, pass.looked);
        EXPECT_EQ(std::string(c.taken).size() > 0, pass.took);
        EXPECT_EQ(c.taken, pass.taken);
        EXPECT_EQ(c.left.size(), queue.Size());
        EXPECT_EQ(c.left, Drain(queue));
    }
}

// The dispatcher's cost: a lane that waits is one look a pass, however many
// keys it holds, so a pass never grows with the keys that must wait.
TEST(DispatchQueue, ALaneThatWaitsCostsOneLookHoweverLong)
{
    DispatchQueue queue;
    std::set<std::string> waiting;
    for (int i = 0; i < 20000; ++i) {
        const std::string key = "s" + std::to_string(i);
        Push(queue, key);
        waiting.insert(key);
    }
    for (int i = 0; i < 100; ++i) {
        const std::string key = "r" + std::to_string(i);
        Push(queue, key);
        const Pass pass = RunPass(queue, waiting);
        EXPECT_EQ((Keys{"s0", key}), pass.looked);
        EXPECT_EQ(key, pass.taken);
    }
    EXPECT_EQ(20000u, queue.Size());
    const Pass idle = RunPass(queue, waiting);
    EXPECT_FALSE(idle.took);
    EXPECT_EQ(Keys{"s0"}, idle.looked);
}

// A key taken out leaves its place alone: the others keep their order,
// a lane emptied goes, and a key pushed again joins the end.
TEST(DispatchQueue, AKeyTakenOutLeavesTheOthersInOrder)
{
    DispatchQueue queue;
    const DispatchQueue::Ticket a1 = Push(queue, "a1");
    const DispatchQueue::Ticket a2 = Push(queue, "a2");
    const DispatchQueue::Ticket b1 = Push(queue, "b1");
    Push(queue, "a3");
    EXPECT_NE(a1, a2);
    queue.Erase("a", a1);  // the first of its lane: b1 now comes after a2
    queue.Erase("a", a1);  // again: nothing
    queue.Erase("b", a2);  // another lane's ticket: nothing
    queue.Erase("z", b1);  // no such lane: nothing
    EXPECT_EQ(3u, queue.Size());
    queue.Erase("b", b1);  // its lane empties
    Push(queue, "b1");
    EXPECT_EQ((Keys{"a2", "a3", "b1"}), Drain(queue));
    EXPECT_EQ(0u, queue.Size());

    Push(queue, "a1");
    Push(queue, "b1");
    queue.Clear();
    EXPECT_EQ(0u, queue.Size());
    EXPECT_FALSE(RunPass(queue).took);
    Push(queue, "c1");
    EXPECT_EQ(Keys{"c1"}, Drain(queue));
}

}  // namespace
