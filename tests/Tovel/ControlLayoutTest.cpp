// ControlLayout against its rules, without windows: the player's control bar
// for several client sizes, the edge rules one by one, and cycles refused.
#include "Tovel/ControlLayout.h"

#include <gtest/gtest.h>

namespace {

// The player's bar, as the main window sets it up.
ControlLayout PlayerBar()
{
    ControlLayout layout;
    // A row turns into two constraints: its bottom edge, and one horizontal edge (`edge`) measured
    // from the `kind` edge of `ref`. A ref of 0 stands for the client area. Height comes before
    // width, as in AddControl.
    struct Row {
        int id, height, width, bottomOffset, bottomRef, edge, kind, offset, ref;
    } rows[] = {
        {1007, 22, 31, -15, 0, LAYOUT_LEFT, LAYOUT_LEFT, 18, 0},
        {1006, 30, 200, -10, 0, LAYOUT_LEFT, LAYOUT_LEFT, 58, 0},
        {1008, 59, 148, 0, 0, LAYOUT_RIGHT, LAYOUT_RIGHT, 190, 1006},
        {1009, 59, 110, 0, 0, LAYOUT_LEFT, LAYOUT_RIGHT, 20, 1008},
        {1010, 69, 72, 4, 0, LAYOUT_LEFT, LAYOUT_RIGHT, 20, 1009},
        {1011, 59, 110, 0, 0, LAYOUT_LEFT, LAYOUT_RIGHT, 20, 1010},
        {1000, 59, 148, 0, 0, LAYOUT_LEFT, LAYOUT_RIGHT, 20, 1011},
        {1001, 32, 34, -20, 0, LAYOUT_LEFT, LAYOUT_RIGHT, 60, 1000},
        {1005, 20, 200, 20, 1001, LAYOUT_LEFT, LAYOUT_RIGHT, 10, 1001},
    };
    for (const Row& r : rows) {
        layout.AddControl(r.id, r.height, r.width);
        // A refused constraint returns false and would leave the control misplaced, so the setup
        // checks each one. EXPECT is used because ASSERT does not compile in a function that
        // returns a value.
        EXPECT_TRUE(layout.AddConstraint(r.id, LAYOUT_BOTTOM, LAYOUT_BOTTOM, r.bottomOffset, r.bottomRef));
        EXPECT_TRUE(layout.AddConstraint(r.id, r.edge, r.kind, r.offset, r.ref));
    }
    return layout;
}

TEST(ControlLayout, PlayerBarForEveryClientSize)
{
    // Wide, just fitting, and narrower than the bar (the rightmost controls
    // lie outside the client area but are placed all the same).
    for (const CRect client : {CRect(0, 0, 1918, 1078), CRect(0, 0, 1280, 720), CRect(0, 0, 500, 300)}) {
        SCOPED_TRACE(client.Width());
        // The horizontal chain starts at the client's left edge, so the x values below are the
        // same for the three widths; just the y values move with the height.
        const int H = client.bottom;
        ControlLayout layout = PlayerBar();
        const std::map<int, CRect> r = layout.Compute(client);
        // Right edge from 1006: 258 + 190 = 448, then left = 448 - 148 = 300 from the width.
        EXPECT_EQ(r.at(1008), CRect(300, H - 59, 448, H));        // stop
        // Left is 20 past the right edge of 1009 (578). The bottom offset of +4 puts the control 4
        // pixels below the client area, with no clipping.
        EXPECT_EQ(r.at(1010), CRect(598, H - 65, 670, H + 4));    // play
        // Both references go to 1001: bottom = (H - 20) + 20 = H, left = 1062 + 10 = 1072.
        EXPECT_EQ(r.at(1005), CRect(1072, H - 20, 1272, H));      // position slider
        EXPECT_EQ(r.at(1007), CRect(18, H - 37, 49, H - 15));     // audio
        EXPECT_EQ(r.at(1006), CRect(58, H - 40, 258, H - 10));    // volume
        EXPECT_EQ(r.at(1009), CRect(468, H - 59, 578, H));
        EXPECT_EQ(r.at(1011), CRect(690, H - 59, 800, H));
        EXPECT_EQ(r.at(1000), CRect(820, H - 59, 968, H));
        EXPECT_EQ(r.at(1001), CRect(1028, H - 52, 1062, H - 20)); // share
    }
}

TEST(ControlLayout, EdgeRules)
{
    const CRect client(0, 0, 400, 300);
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas below capture nothing.
        void (*setUp)(ControlLayout&);
        CRect expected;
    } cases[] = {
        {"no constraint: top and left from the zero bottom and right",
         [](ControlLayout& l) { l.AddControl(1, 10, 20); }, CRect(-20, -10, 0, 0)},
        {"top and left given: bottom and right from the size",
         [](ControlLayout& l) {
             l.AddControl(1, 10, 20);
             l.AddConstraint(1, LAYOUT_TOP, LAYOUT_TOP, 5, 0);
             l.AddConstraint(1, LAYOUT_LEFT, LAYOUT_LEFT, 7, 0);
         },
         CRect(7, 5, 27, 15)},
        {"both edges of an axis given: the size does not matter",
         [](ControlLayout& l) {
             l.AddControl(1, 10, 20);
             l.AddConstraint(1, LAYOUT_LEFT, LAYOUT_LEFT, 10, 0);
             // Right = 400 - 10 = 390 and left = 10, so the control is 380 wide although its size
             // says 20. The vertical axis has no constraint and still uses the height.
             l.AddConstraint(1, LAYOUT_RIGHT, LAYOUT_RIGHT, -10, 0);
         },
         CRect(10, -10, 390, 0)},
        {"a further negative offset keeps the smaller value (-50 wins over -5)",
         [](ControlLayout& l) {
             l.AddControl(1, 10, 20);
             l.AddConstraint(1, LAYOUT_BOTTOM, LAYOUT_BOTTOM, -50, 0);
             // Bottom stays at 300 - 50 = 250, where -5 would have given 295; top follows as 250 -
             // 10 = 240.
             l.AddConstraint(1, LAYOUT_BOTTOM, LAYOUT_BOTTOM, -5, 0);
         },
         CRect(-20, 240, 0, 250)},
        {"a further positive offset keeps the larger value",
         [](ControlLayout& l) {
             l.AddControl(1, 10, 20);
             l.AddConstraint(1, LAYOUT_LEFT, LAYOUT_LEFT, 30, 0);
             // The smaller offset comes second, so this also shows that a later constraint does
             // not simply replace an earlier one.
             l.AddConstraint(1, LAYOUT_LEFT, LAYOUT_LEFT, 10, 0);
         },
         CRect(30, -10, 50, 0)},
        {"reference to a control without an item counts as (0, 0, 0, 0)",
         [](ControlLayout& l) {
             l.AddControl(1, 10, 20);
             // Control 99 was not added, so its right edge counts as 0: left = 0 + 15, right = 15
             // + 20 = 35.
             l.AddConstraint(1, LAYOUT_LEFT, LAYOUT_RIGHT, 15, 99);
         },
         CRect(15, -10, 35, 0)},
        {"a constraint without AddControl gives an item of size 0",
         [](ControlLayout& l) { l.AddConstraint(1, LAYOUT_LEFT, LAYOUT_LEFT, 15, 0); }, CRect(15, 0, 15, 0)},
        {"an edge outside 0..3 adds nothing",
         [](ControlLayout& l) {
             l.AddControl(1, 10, 20);
             // The call reports the refusal, and the expected rectangle equals the one of the case
             // without constraints, so nothing was stored.
             EXPECT_FALSE(l.AddConstraint(1, 4, LAYOUT_LEFT, 15, 0));
             EXPECT_FALSE(l.AddConstraint(1, -1, LAYOUT_LEFT, 15, 0));
         },
         CRect(-20, -10, 0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh layout per case, since constraints on the same edge combine and would leak into
        // the next case.
        ControlLayout layout;
        c.setUp(layout);
        // at() throws when the control has no item, so a missing result fails the test instead of
        // passing as an empty rectangle.
        EXPECT_EQ(layout.Compute(client).at(1), c.expected);
    }
}

TEST(ControlLayout, ReferenceCyclesAreRefused)
{
    ControlLayout layout;
    for (int id : {1, 2, 3})
        layout.AddControl(id, 10, 10);
    EXPECT_FALSE(layout.AddConstraint(1, LAYOUT_LEFT, LAYOUT_RIGHT, 0, 1)) << "itself";
    EXPECT_TRUE(layout.AddConstraint(2, LAYOUT_LEFT, LAYOUT_RIGHT, 5, 1));
    EXPECT_TRUE(layout.AddConstraint(3, LAYOUT_TOP, LAYOUT_BOTTOM, 5, 2));
    // Control 2 already refers to 1. The edges differ (left and right there, top and bottom here),
    // yet the call is refused: cycles are judged by control, not by edge or axis.
    EXPECT_FALSE(layout.AddConstraint(1, LAYOUT_TOP, LAYOUT_BOTTOM, 0, 2)) << "two controls";
    // The chain would be 1 to 3, 3 to 2 and 2 back to 1, so the check has to follow references
    // through other controls.
    EXPECT_FALSE(layout.AddConstraint(1, LAYOUT_RIGHT, LAYOUT_LEFT, 0, 3)) << "three controls";
    // A reference that closes no cycle is still fine (1 is referenced, not referencing).
    EXPECT_TRUE(layout.AddConstraint(3, LAYOUT_LEFT, LAYOUT_LEFT, 2, 1));
    const std::map<int, CRect> r = layout.Compute(CRect(0, 0, 100, 100));
    // The three refused constraints left no trace: control 1 sits where an unconstrained 10 by 10
    // control does.
    EXPECT_EQ(r.at(1), CRect(-10, -10, 0, 0));
    EXPECT_EQ(r.at(2), CRect(5, -10, 15, 0));
    // Top = bottom of 2 + 5 = 5 and left = left of 1 + 2 = -8, so one control may take its two
    // axes from different controls.
    EXPECT_EQ(r.at(3), CRect(-8, 5, 2, 15));
}

} // namespace
