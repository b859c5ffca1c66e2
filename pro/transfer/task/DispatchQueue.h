#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace transfer {

// The waiting tasks of a task manager, for its dispatcher: each key in the
// order it was queued, in lanes. Tasks of one lane can start, or must
// wait, alike (a folder's files of one local folder wait together for
// that folder's remote folder), so a pass looks at the first task of each
// lane only, and a lane that must wait costs one look however many tasks
// it holds. A pass goes over the lanes in the order of their first tasks,
// so the task it takes is the first queued that may start, as long as the
// lanes really are alike.
//
// Not locked: the manager's lock guards it.
class DispatchQueue {
public:
    using Ticket = std::uint64_t;  // a key's place; never 0, never reused

    // What a pass makes of the task it looks at.
    enum class Verdict {
        Take,  // it starts: leaves the queue, and the pass ends
        Drop,  // it no longer waits: leaves the queue, and the pass goes on
        Wait,  // it and the rest of its lane wait: the pass goes to the next lane
    };
    using Visit = std::function<Verdict(const std::string& key, Ticket ticket)>;

    // Queues a key at the end of its lane.
    Ticket Push(const std::string& lane, const std::string& key);
    // Takes a queued key out (an unknown ticket changes nothing).
    void Erase(const std::string& lane, Ticket ticket);
    // One pass: true when a task was taken (its key in `taken`).
    bool Pass(const Visit& visit, std::string* taken = nullptr);
    void Clear();
    size_t Size() const;

private:
    using Lane = std::map<Ticket, std::string>;  // ticket -> key
    using Lanes = std::map<std::string, Lane>;
    // The lane's first ticket changed (or it emptied): its place among the
    // lanes follows.
    void Reorder(Ticket oldFirst, Lanes::iterator lane);

    Lanes m_lanes;
    std::map<Ticket, Lanes::iterator> m_firsts;  // each lane by its first ticket
    Ticket m_next = 1;
    size_t m_size = 0;
};

}  // namespace transfer
