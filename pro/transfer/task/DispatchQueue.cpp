/*
 * Keeps queued keys in one map per lane and files each lane in m_firsts under its lowest ticket,
 * so a pass meets the lanes in queue order. Push, Erase and Pass have to keep both maps and m_size
 * in step. Lane iterators can be stored because std::map keeps them valid while other lanes come
 * and go.
 */
#include "pro/transfer/task/DispatchQueue.h"

namespace transfer {

DispatchQueue::Ticket DispatchQueue::Push(const std::string& lane, const std::string& key)
{
    const Ticket ticket = m_next++;
    Lanes::iterator at = m_lanes.try_emplace(lane).first;
    // An empty lane never stands: a lane that is new here gets its place.
    if (at->second.empty()) m_firsts.emplace(ticket, at);
    at->second.emplace(ticket, key);
    ++m_size;
    return ticket;
}

void DispatchQueue::Erase(const std::string& lane, Ticket ticket)
{
    Lanes::iterator at = m_lanes.find(lane);
    if (at == m_lanes.end()) return;
    Lane::iterator item = at->second.find(ticket);
    if (item == at->second.end()) return;
    const Ticket first = at->second.begin()->first;
    at->second.erase(item);
    --m_size;
    // Only losing the first ticket changes the lane's place.
    if (ticket == first) Reorder(first, at);
}

bool DispatchQueue::Pass(const Visit& visit, std::string* taken)
{
    auto at = m_firsts.begin();
    while (at != m_firsts.end()) {
        const Ticket first = at->first;
        Lanes::iterator lane = at->second;
        Lane::iterator head = lane->second.begin();
        // The visitor must not erase from or clear this queue: head and lane are used after it
        // returns.
        const Verdict verdict = visit(head->second, head->first);
        if (verdict == Verdict::Wait) {
            ++at;
            continue;
        }
        if (verdict == Verdict::Take && taken) *taken = head->second;
        // With lane A holding 1 and 4 and lane B holding 2, dropping 1 files A under 4, so B is
        // looked at next.
        lane->second.erase(head);
        --m_size;
        Reorder(first, lane);
        if (verdict == Verdict::Take) return true;
        // The lanes before this one wait; the next in order may be this
        // one again, at its new first ticket.
        at = m_firsts.lower_bound(first);
    }
    return false;
}

void DispatchQueue::Reorder(Ticket oldFirst, Lanes::iterator lane)
{
    m_firsts.erase(oldFirst);
    if (lane->second.empty())
        m_lanes.erase(lane);
    else
        m_firsts.emplace(lane->second.begin()->first, lane);
}

void DispatchQueue::Clear()
{
    m_firsts.clear();
    m_lanes.clear();
    m_size = 0;
}

size_t DispatchQueue::Size() const { return m_size; }

}  // namespace transfer
