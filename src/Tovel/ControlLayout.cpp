/*
 * Places a window's child controls from constraints that tie their edges to the client area or to
 * other controls. AddControl and AddConstraint build the item table; Compute resolves it into
 * rectangles, following references recursively, and ApplyLayout moves the controls there. The
 * recursion ends only because AddConstraint refuses any reference that would close a loop. Results
 * are memoised for a single Compute call, since they depend on the client rectangle.
 */
#include "Tovel/ControlLayout.h"

#include "platform/window/Window.h"

#include <algorithm>

namespace {

int EdgeOf(const CRect& r, int kind)
{
    switch (kind) {
    case LAYOUT_TOP: return r.top;
    case LAYOUT_LEFT: return r.left;
    case LAYOUT_BOTTOM: return r.bottom;
    default: return r.right;
    }
}

bool ValidEdge(int edge) { return edge >= LAYOUT_TOP && edge <= LAYOUT_RIGHT; }

} // namespace

void ControlLayout::AddControl(int id, int height, int width)
{
    // Adding an id again changes its size but keeps the constraints it already has.
    LayoutItem& item = m_items[id];
    item.height = height;
    item.width = width;
}

bool ControlLayout::AddConstraint(int id, int edge, int kind, int offset, int reference)
{
    if (!ValidEdge(edge) || !ValidEdge(kind))
        return false;
    // A reference to itself, or to a control that already leads back here,
    // would make the rectangle depend on itself.
    if (reference != 0 && (reference == id || Reaches(reference, id)))
        return false;
    const LayoutConstraint c{kind, offset, reference};
    LayoutItem& item = m_items[id]; // a control without an item gets one of size 0 x 0
    switch (edge) {
    case LAYOUT_TOP: item.top.push_back(c); break;
    case LAYOUT_LEFT: item.left.push_back(c); break;
    case LAYOUT_BOTTOM: item.bottom.push_back(c); break;
    default: item.right.push_back(c); break;
    }
    return true;
}

bool ControlLayout::Reaches(int from, int to) const
{
    std::vector<int> pending{from};
    std::vector<int> seen;
    // Walks the references of all four edges, because a dependency through any of them needs the
    // other control's complete rectangle. The seen list keeps a control reached by several routes
    // from being expanded twice.
    while (!pending.empty()) {
        const int id = pending.back();
        pending.pop_back();
        if (id == to)
            return true;
        if (std::find(seen.begin(), seen.end(), id) != seen.end())
            continue;
        seen.push_back(id);
        auto it = m_items.find(id);
        if (it == m_items.end())
            continue;
        for (const auto* list : {&it->second.top, &it->second.left, &it->second.bottom, &it->second.right})
            for (const LayoutConstraint& c : *list)
                if (c.reference != 0)
                    pending.push_back(c.reference);
    }
    return false;
}

CRect ControlLayout::ComputeRect(int id, const CRect& client)
{
    auto memo = m_memo.find(id);
    if (memo != m_memo.end())
        return memo->second;
    auto it = m_items.find(id);
    // An id that was referenced but never given an item yields a default rectangle, and the
    // referring edge is measured from that.
    if (it == m_items.end())
        return CRect();
    const LayoutItem& item = it->second;

    // The first constraint sets the edge; each later one can only tighten it, down for a negative
    // offset and up otherwise. For a right edge, client right 300 with -10 gives 290, then a
    // neighbour's left of 250 with -6 gives 244, and the smaller 244 wins.
    auto resolve = [&](const std::vector<LayoutConstraint>& list, int& edge) {
        bool first = true;
        for (const LayoutConstraint& c : list) {
            const CRect ref = c.reference == 0 ? client : ComputeRect(c.reference, client);
            const int value = EdgeOf(ref, c.kind) + c.offset;
            if (first)
                edge = value;
            else
                edge = c.offset < 0 ? std::min(edge, value) : std::max(edge, value);
            first = false;
        }
    };
    CRect r;
    resolve(item.top, r.top);
    resolve(item.bottom, r.bottom);
    resolve(item.left, r.left);
    resolve(item.right, r.right);
    // An edge without constraints follows from its opposite and the item's size: bottom 100 and
    // height 20 give top 80. Where both opposite edges are constrained, the stored size is not
    // used and the control stretches between them.
    if (item.top.empty())
        r.top = r.bottom - item.height;
    if (item.bottom.empty())
        r.bottom = r.top + item.height;
    if (item.left.empty())
        r.left = r.right - item.width;
    if (item.right.empty())
        r.right = r.left + item.width;
    m_memo[id] = r;
    return r;
}

std::map<int, CRect> ControlLayout::Compute(const CRect& client)
{
    // Rectangles kept from an earlier call may belong to another client size.
    m_memo.clear();
    std::map<int, CRect> out;
    for (const auto& [id, item] : m_items)
        out[id] = ComputeRect(id, client);
    return out;
}

void ControlLayout::ApplyLayout(bool redraw)
{
    if (m_pOwner == nullptr || !m_pOwner->IsWindow())
        return;
    // All rectangles are worked out before the first control moves, so they share one client size.
    const std::map<int, CRect> rects = Compute(m_pOwner->GetClientRect());
    for (const auto& [id, rect] : rects) {
        mavora::Window* control = m_pOwner->GetDlgItem(id);
        if (control == nullptr || !control->IsWindow())
            continue;
        // Makes every control in the layout visible, including one that was hidden before.
        control->ShowWindow(SW_SHOW);
        control->MoveWindow(rect, TRUE);
        if (redraw)
            control->Invalidate(TRUE);
    }
    // The owner is repainted once, after all moves, and RDW_UPDATENOW makes that happen before the
    // call returns.
    if (redraw)
        m_pOwner->RedrawWindow(nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
}
