// ControlLayout: the main window's small anchor-constraint layout. Each
// control has a size and, per edge, a list of constraints that tie the edge
// to an edge of the owner's client rectangle or of another control plus an
// offset; ApplyLayout computes every control's rectangle and moves it.
//
// Rules of one rectangle (ComputeRect):
//  - each edge, in the order top, bottom, left, right, takes its first
//    constraint's value; each further constraint replaces it with the smaller
//    value when its offset is negative, else with the larger;
//  - an edge without constraints follows from the opposite edge and the size
//    (top = bottom - height, bottom = top + height, left = right - width,
//    right = left + width, in that order);
//  - a reference to a control without an item counts as (0, 0, 0, 0).
// References between controls may not form a cycle: AddConstraint refuses a
// constraint that would close one.
//
// Threads: the owner's window thread only.
#pragma once

#include "platform/window/WinDefs.h"

#include <map>
#include <vector>

namespace mavora {
class Window;
}

// Edges, and the edge of the reference a constraint reads.
enum LayoutEdge { LAYOUT_TOP = 0, LAYOUT_LEFT = 1, LAYOUT_BOTTOM = 2, LAYOUT_RIGHT = 3 };

struct LayoutConstraint {
    int kind = 0;      // LayoutEdge of the reference rectangle
    int offset = 0;    // added to that edge
    int reference = 0; // control id; 0 = the owner's client rectangle
};

struct LayoutItem {
    int height = 0;
    int width = 0;
    std::vector<LayoutConstraint> top, left, bottom, right;
};

class ControlLayout {
public:
    // owner: the window whose children are placed (may be null for a layout
    // that is only computed).
    explicit ControlLayout(mavora::Window* owner = nullptr) : m_pOwner(owner) {}

    // Creates or updates the item of control `id`.
    void AddControl(int id, int height, int width);
    // Appends a constraint to the list of `edge` of control `id`: the edge
    // follows edge `kind` of `reference` (0 = the client rectangle) + offset.
    // A control without an item gets one of size 0 x 0. Adds nothing (false)
    // for an edge or kind outside 0..3 or a reference that would close a
    // cycle (itself, or a control whose references lead back to `id`).
    bool AddConstraint(int id, int edge, int kind, int offset, int reference);

    // Computes every control's rectangle against the owner's client
    // rectangle and moves each existing child with that id there (shown,
    // repainted); with redraw the owner is redrawn at once afterwards.
    void ApplyLayout(bool redraw);

    // The rectangles of one pass against `client`, by ascending id (what
    // ApplyLayout moves the controls to).
    std::map<int, CRect> Compute(const CRect& client);

    bool HasItem(int id) const { return m_items.count(id) != 0; }

private:
    CRect ComputeRect(int id, const CRect& client);
    // True when `from` reaches `to` through the references of the items.
    bool Reaches(int from, int to) const;

    mavora::Window* m_pOwner;           // immutable
    std::map<int, LayoutItem> m_items;  // ascending id
    std::map<int, CRect> m_memo;        // rectangles of the current pass
};
