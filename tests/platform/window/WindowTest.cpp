/*
 * Drives the windowing layer by sending, posting and delivering synthetic messages, then checks
 * what the windows recorded, returned or painted. Small window classes log calls or raw messages,
 * so a test compares an exact list and an extra, missing or reordered message fails it. Windows
 * belong to the thread that creates them, and their timers, posts and paints run only while that
 * thread's loop is pumped, by a test's RunOnce or by a modal run. The host factory and the
 * work-area source are global: the tests that replace them do so before creating their window and
 * put them back at the end.
 */
#include "platform/Clock.h"
#include "platform/window/Dialog.h"
#include "platform/MessageLoop.h"
#include "platform/window/Window.h"
#include "platform/window/WindowHost.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

using namespace mavora;

namespace {

// Keeps the bare arguments of one message. A pointer carried in lParam is stored as a number and
// must not be followed later, since what it pointed to may be gone by the time the log is read.
struct Seen {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

// A window that records every message it gets (after its map).
class Recorder : public Window {
public:
    // Entries stand in order of arrival. Tests index into it directly, so they clear the messages
    // of creation first.
    std::vector<Seen> log;
    // When set, each WM_MOUSEMOVE asks again for a leave notice, so tracking is armed anew after a
    // leave as soon as the pointer comes back.
    bool trackLeave = false;

    // Picks codes by numeric range, both ends included, and keeps their order. Two neighbouring
    // codes such as WM_SETFOCUS and WM_KILLFOCUS can thus be asked for as a pair, and passing the
    // same code twice counts a single message.
    std::vector<UINT> Messages(UINT first = WM_MOUSEFIRST, UINT last = WM_MOUSELEAVE) const
    {
        std::vector<UINT> out;
        for (const Seen& s : log)
            if (s.message >= first && s.message <= last)
                out.push_back(s.message);
        return out;
    }
    void Clear() { log.clear(); }

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        // Logged before the base class acts, so a message that the handling itself triggers on
        // this window comes after its cause in the log.
        log.push_back({GetSafeHwnd(), message, wParam, lParam});
        if (message == WM_MOUSEMOVE && trackLeave)
            TrackMouseLeave();
        return Window::WindowProc(message, wParam, lParam);
    }
};

// Ends a test that would otherwise hang.
struct Watchdog {
    // The timer sits on the loop of the thread that builds the object, so it fires only while that
    // loop is pumped, including the pumping done inside a waiting send or a modal run.
    explicit Watchdog(int ms)
    {
        // Aborts the whole process because a test stuck in a nested wait cannot be unwound from a
        // timer callback; the recorded failure tells why it ended.
        ThreadLoop().AddTimer(uint32_t(ms), [] { ADD_FAILURE() << "watchdog fired"; std::abort(); });
    }
};

// ---- message maps ----------------------------------------------------------------
class BaseWnd : public Window {
public:
    std::vector<std::string> calls;
    void OnBtnOk() { calls.push_back("base ok"); }
    void OnBtnOther() { calls.push_back("base other"); }
    // Returns the sum of both parameters, so one result shows that each of them arrived and that
    // the return value travels back through the map.
    LRESULT OnUserMsg(WPARAM w, LPARAM l) { calls.push_back("base user"); return LRESULT(w + l); }
    DECLARE_MESSAGE_MAP()
};
// The base rows for 100 and 101 differ in purpose: DerivedWnd has its own row for 100 and none for
// 101, which shows both overriding and falling back.
BEGIN_MESSAGE_MAP(BaseWnd, Window)
    ON_BN_CLICKED(100, OnBtnOk)
    ON_BN_CLICKED(101, OnBtnOther)
    ON_MESSAGE(WM_USER + 1, OnUserMsg)
END_MESSAGE_MAP()

class DerivedWnd : public BaseWnd {
public:
    void OnBtnOk2() { calls.push_back("derived ok"); }
    void OnSize(UINT type, int cx, int cy) { calls.push_back("size " + std::to_string(type) + " " + std::to_string(cx) + "x" + std::to_string(cy)); }
    // The value put in *result becomes the answer of the WM_NOTIFY send, so 42 at the sender
    // proves the whole round trip.
    void OnNotifyFromSlider(NMHDR* hdr, LRESULT* result) { calls.push_back("notify " + std::to_string(hdr->idFrom)); *result = 42; }
    // Notes whether the bar arrived as a Window object, which requires the handle in lParam to
    // have been looked up.
    void OnHScroll(UINT code, UINT pos, Window* bar) { calls.push_back("hscroll " + std::to_string(code) + " " + std::to_string(pos) + (bar ? " bar" : " nobar")); }
    DECLARE_MESSAGE_MAP()
};
// Rows here are tried before those of BaseWnd. The notify row needs both its code and its id to
// match: NM_OUTOFMEMORY from 1005 is taken, the same code from 1006 is not.
BEGIN_MESSAGE_MAP(DerivedWnd, BaseWnd)
    ON_BN_CLICKED(100, OnBtnOk2)
    ON_WM_SIZE()
    ON_NOTIFY(NM_OUTOFMEMORY, 1005, OnNotifyFromSlider)
    ON_WM_HSCROLL()
END_MESSAGE_MAP()

class ReflectingChild : public Window {
public:
    int customDraws = 0;
    int scrolls = 0;
    void OnCustomDraw(NMHDR*, LRESULT* result) { ++customDraws; *result = 7; }
    void HScroll(UINT, UINT) { ++scrolls; }
    DECLARE_MESSAGE_MAP()
};
// These rows apply to notifications that the child itself caused and that its parent got but had
// no row for.
BEGIN_MESSAGE_MAP(ReflectingChild, Window)
    ON_NOTIFY_REFLECT(NM_CUSTOMDRAW, OnCustomDraw)
    ON_WM_HSCROLL_REFLECT()
END_MESSAGE_MAP()

} // namespace

TEST(WindowMessageMap, DerivedRowsWinBaseRowsApplyCrackersAndReflectionReachTheChild)
{
    DerivedWnd parent;
    ASSERT_TRUE(parent.Create(WS_POPUP, Rect(0, 0, 300, 200), nullptr));
    // Create itself delivers a WM_SIZE: type 0 and the full 300x200, as this popup has no frame
    // that takes space. The list is cleared afterwards so that the next check starts empty.
    EXPECT_EQ(parent.calls, std::vector<std::string>({"size 0 300x200"}));
    parent.calls.clear();

    parent.SendMessage(WM_COMMAND, MAKEWPARAM(100, BN_CLICKED), 0);
    parent.SendMessage(WM_COMMAND, MAKEWPARAM(101, BN_CLICKED), 0);
    parent.SendMessage(WM_COMMAND, MAKEWPARAM(102, BN_CLICKED), 0); // no row
    parent.SendMessage(WM_COMMAND, MAKEWPARAM(101, BN_DOUBLECLICKED), 0); // other code: no row
    EXPECT_EQ(parent.SendMessage(WM_USER + 1, 2, 3), 5);
    EXPECT_EQ(parent.calls, std::vector<std::string>({"derived ok", "base other", "base user"}));
    parent.calls.clear();

    // The sender handle is 0, so there is no child to reflect to and only a row of the parent can
    // answer.
    NMHDR hdr{0, 1005, NM_OUTOFMEMORY};
    EXPECT_EQ(parent.SendMessage(WM_NOTIFY, 1005, reinterpret_cast<LPARAM>(&hdr)), 42);
    // With id 1006 no row matches and the send gives the default answer 0, leaving a single entry
    // in the list.
    hdr.idFrom = 1006;
    EXPECT_EQ(parent.SendMessage(WM_NOTIFY, 1006, reinterpret_cast<LPARAM>(&hdr)), 0);
    EXPECT_EQ(parent.calls, std::vector<std::string>({"notify 1005"}));
    parent.calls.clear();

    ReflectingChild child;
    ASSERT_TRUE(child.Create(WS_CHILD | WS_VISIBLE, Rect(0, 0, 50, 20), &parent, 1005));
    // Same id 1005 as the parent's row but another code, so the parent does not match. The message
    // goes back to the window named in the header, and the child's 7 becomes the result of the
    // send to the parent.
    NMHDR draw{child.GetSafeHwnd(), 1005, NM_CUSTOMDRAW};
    EXPECT_EQ(parent.SendMessage(WM_NOTIFY, 1005, reinterpret_cast<LPARAM>(&draw)), 7);
    EXPECT_EQ(child.customDraws, 1);
    // The parent has a WM_HSCROLL row: it handles the scroll, the child sees none.
    parent.SendMessage(WM_HSCROLL, MAKEWPARAM(SB_THUMBTRACK, 33), LPARAM(child.GetSafeHwnd()));
    // SB_THUMBTRACK is 5 and the 33 comes from the high word of wParam.
    EXPECT_EQ(parent.calls, std::vector<std::string>({"hscroll 5 33 bar"}));
    EXPECT_EQ(child.scrolls, 0);
    // A parent without a row lets the child handle it reflected.
    BaseWnd plain;
    ASSERT_TRUE(plain.Create(WS_POPUP, Rect(0, 0, 100, 100), nullptr));
    ReflectingChild child2;
    ASSERT_TRUE(child2.Create(WS_CHILD | WS_VISIBLE, Rect(0, 0, 50, 20), &plain, 7));
    // BaseWnd has no scroll row, so the same message that the derived parent kept for itself now
    // reaches the child named in lParam.
    plain.SendMessage(WM_HSCROLL, MAKEWPARAM(SB_LINERIGHT, 0), LPARAM(child2.GetSafeHwnd()));
    EXPECT_EQ(child2.scrolls, 1);
}

TEST(Window, HandlesFamilyPropertiesAndZOrder)
{
    Recorder top;
    ASSERT_TRUE(top.Create(WS_POPUP | WS_VISIBLE, Rect(100, 50, 400, 250), nullptr));
    Recorder a, b;
    ASSERT_TRUE(a.Create(WS_CHILD | WS_VISIBLE, Rect(10, 10, 110, 60), &top, 1));
    ASSERT_TRUE(b.Create(WS_CHILD | WS_VISIBLE, Rect(50, 20, 150, 80), &top, 2)); // overlaps a, on top
    EXPECT_NE(a.GetSafeHwnd(), b.GetSafeHwnd());
    EXPECT_EQ(Window::FromHandle(a.GetSafeHwnd()), &a);
    EXPECT_EQ(top.GetDlgItem(2), &b);
    // Children are listed from the top of the z-order down, so the one created last comes first.
    EXPECT_EQ(top.GetChildren().front(), &b);
    // The point (60, 30) lies in both children: a covers x 10 to 110 and y 10 to 60, b covers x 50
    // to 150 and y 20 to 80. Only the z-order decides between them.
    EXPECT_EQ(ChildWindowFromPoint(top, Point(60, 30)), &b);
    // The two flags make the zero position and size be ignored; without them a would move to the
    // corner and shrink to nothing. Only its place in the z-order changes.
    a.SetWindowPos(HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    EXPECT_EQ(ChildWindowFromPoint(top, Point(60, 30)), &a);
    EXPECT_EQ(ChildWindowFromPoint(top, Point(5, 5)), &top);

    Rect r = b.GetWindowRect();
    // Child rectangles are relative to the parent: (50, 20) plus the parent's (100, 50) gives
    // (150, 70), and the size of 100x60 gives the far corner (250, 130).
    EXPECT_EQ(r, Rect(150, 70, 250, 130));
    Point p(0, 0);
    b.ClientToScreen(&p);
    EXPECT_EQ(p, Point(150, 70));

    EXPECT_TRUE(b.SetProp("###tranparentctrl_tag###", b.GetSafeHwnd()));
    EXPECT_TRUE(b.HasProp("###tranparentctrl_tag###"));
    EXPECT_EQ(b.GetProp("###tranparentctrl_tag###"), b.GetSafeHwnd());
    // Removing hands back the stored value. A second removal finds nothing and returns 0, so it
    // does no harm.
    EXPECT_EQ(b.RemoveProp("###tranparentctrl_tag###"), b.GetSafeHwnd());
    EXPECT_FALSE(b.HasProp("###tranparentctrl_tag###"));
    EXPECT_EQ(b.RemoveProp("###tranparentctrl_tag###"), 0u);

    b.ShowWindow(SW_HIDE);
    EXPECT_FALSE(b.IsWindowVisible());
    top.ShowWindow(SW_HIDE);
    EXPECT_FALSE(a.IsWindowVisible()); // an ancestor is hidden

    // Keeps the number so that the stale handle can still be tried after the window is gone.
    HWND old = b.GetSafeHwnd();
    top.DestroyWindow();
    EXPECT_FALSE(a.IsWindow());
    EXPECT_FALSE(b.IsWindow());
    EXPECT_EQ(Window::FromHandle(old), nullptr);
    EXPECT_FALSE(IsWindowHandle(old));
    // A dead handle must be harmless: a send returns 0 at once instead of waiting for an answer,
    // and a post reports failure.
    EXPECT_EQ(SendMessage(old, WM_USER), 0);
    EXPECT_FALSE(PostMessage(old, WM_USER));
    // WM_DESTROY reached the parent before its children.
    ASSERT_FALSE(top.log.empty());
    // Being the last entry also shows that the window hears nothing more after WM_DESTROY.
    EXPECT_EQ(top.log.back().message, WM_DESTROY);
}

namespace {
// A top-level window at the screen origin with two children side by side: button spans x 10 to 60
// and other x 100 to 150, both y 10 to 40. Points with x from 60 to 99 fall on the parent between
// them, which the leave tests use.
struct MouseFixture : ::testing::Test {
    Recorder top, button, other;
    void SetUp() override
    {
        ASSERT_TRUE(top.Create(WS_POPUP | WS_VISIBLE, Rect(0, 0, 200, 100), nullptr));
        ASSERT_TRUE(button.Create(WS_CHILD | WS_VISIBLE, Rect(10, 10, 60, 40), &top, 1));
        ASSERT_TRUE(other.Create(WS_CHILD | WS_VISIBLE, Rect(100, 10, 150, 40), &top, 2));
        // Drops the messages of creation, so log[0] is the first event a test causes.
        top.Clear();
        button.Clear();
        other.Clear();
    }
    // The point is in client coordinates of the top-level window. The time is passed in rather
    // than read from a clock, so double-click limits can be tested to the millisecond without
    // sleeping.
    void Mouse(UINT msg, int x, int y, uint32_t t) { DeliverMouse(top, msg, Point(x, y), 0, t); }
};
} // namespace

TEST_F(MouseFixture, PressedWindowKeepsTheMouseUntilReleaseThenRoutingFollowsThePointer)
{
    Mouse(WM_LBUTTONDOWN, 20, 20, 1000);
    Mouse(WM_MOUSEMOVE, 120, 20, 1010); // over `other`, still the button's
    Mouse(WM_LBUTTONUP, 120, 20, 1020);
    Mouse(WM_MOUSEMOVE, 121, 20, 1030);
    EXPECT_EQ(button.Messages(), std::vector<UINT>({WM_LBUTTONDOWN, WM_MOUSEMOVE, WM_LBUTTONUP}));
    // Only the move at x 121, after the release, is here; the one at x 120 went to the button that
    // was still pressed.
    EXPECT_EQ(other.Messages(), std::vector<UINT>({WM_MOUSEMOVE}));
    // Coordinates are the button's client coordinates, outside it while held.
    EXPECT_EQ(GET_X_LPARAM(button.log[1].lParam), 110);
    // The point (120, 20) less the button's origin (10, 10) gives (110, 10), well past the
    // button's width of 50. Code that handles drags must expect values outside the client area.
    EXPECT_EQ(GET_Y_LPARAM(button.log[1].lParam), 10);
    EXPECT_EQ(button.log[1].wParam & MK_LBUTTON, MK_LBUTTON);
    // The hold taken by a press ends with the release and leaves no capture behind.
    EXPECT_EQ(Window::GetCapture(), nullptr);

    // Explicit capture holds across releases until ReleaseCapture.
    other.SetCapture();
    // The point lies over the button, yet the explicit capture sends the move to other, and the
    // button's count stays at 3.
    Mouse(WM_MOUSEMOVE, 20, 20, 1040);
    EXPECT_EQ(other.Messages().back(), UINT(WM_MOUSEMOVE));
    EXPECT_EQ(button.Messages().size(), 3u);
    Window::ReleaseCapture();
    EXPECT_EQ(other.Messages(WM_CAPTURECHANGED, WM_CAPTURECHANGED).size(), 1u);
    Mouse(WM_MOUSEMOVE, 21, 20, 1050);
    EXPECT_EQ(button.Messages().back(), UINT(WM_MOUSEMOVE));
}

TEST_F(MouseFixture, TrackedWindowGetsOneLeaveWhenThePointerGoesElsewhereOrOut)
{
    button.trackLeave = true;
    Mouse(WM_MOUSEMOVE, 20, 20, 0);
    Mouse(WM_MOUSEMOVE, 25, 20, 0);
    EXPECT_TRUE(button.Messages(WM_MOUSELEAVE, WM_MOUSELEAVE).empty());
    // x 80 is in the gap between the children. The first move there brings the leave; the second
    // must not bring another, because a leave uses up the request.
    Mouse(WM_MOUSEMOVE, 80, 20, 0); // onto the parent
    Mouse(WM_MOUSEMOVE, 81, 20, 0);
    EXPECT_EQ(button.Messages(WM_MOUSELEAVE, WM_MOUSELEAVE).size(), 1u);

    // Coming back over the button arms the tracking again, so leaving the top-level window
    // altogether gives the second leave.
    Mouse(WM_MOUSEMOVE, 20, 20, 0);
    DeliverMouseExit(top); // out of the top-level window
    EXPECT_EQ(button.Messages(WM_MOUSELEAVE, WM_MOUSELEAVE).size(), 2u);

    // Leaving while held still notifies (the hover look ends; the press stays).
    Mouse(WM_MOUSEMOVE, 20, 20, 0);
    // From here the button holds the mouse, so the next move is delivered to it although the
    // pointer is over the parent. The third leave shows that hover follows the pointer's place and
    // not the capture.
    Mouse(WM_LBUTTONDOWN, 20, 20, 0);
    Mouse(WM_MOUSEMOVE, 80, 20, 0);
    EXPECT_EQ(button.Messages(WM_MOUSELEAVE, WM_MOUSELEAVE).size(), 3u);
    // Tracking asked while the pointer is elsewhere fails.
    EXPECT_FALSE(other.TrackMouseLeave());
}

TEST_F(MouseFixture, SecondClickBecomesADoubleClickOnlyWithinTimeDistanceAndClassStyle)
{
    // gapMs runs from the first press to the second and dx is how far the second lies to the
    // right. Both limits are tested from each side: the full time still pairs and one millisecond
    // more does not; 2 pixels pair and 3 do not.
    struct Case {
        const char* name;
        uint32_t gapMs;
        int dx;
        bool dblclks;
        UINT expected;
    } cases[] = {
        {"quick, same spot", 200, 0, true, WM_LBUTTONDBLCLK},
        {"at the limit", kDoubleClickTimeMs, 2, true, WM_LBUTTONDBLCLK},
        {"too slow", kDoubleClickTimeMs + 1, 0, true, WM_LBUTTONDOWN},
        {"moved too far", 100, 3, true, WM_LBUTTONDOWN},
        {"class without double-clicks", 100, 0, false, WM_LBUTTONDOWN},
    };
    uint32_t t = 10000;
    for (const Case& c : cases) {
        button.SetClassStyle(c.dblclks ? CS_DBLCLKS : 0);
        button.Clear();
        // Moves far past the previous case, so its last click cannot pair with the first press of
        // this one. This needs a double-click time well below 5000 ms.
        t += 5000;
        Mouse(WM_LBUTTONDOWN, 20, 20, t);
        Mouse(WM_LBUTTONUP, 20, 20, t + 10);
        // Timed from the first press, not from its release at t + 10. Were the release the start,
        // the "too slow" case would measure 9 ms less than the limit and wrongly become a
        // double-click.
        Mouse(WM_LBUTTONDOWN, 20 + c.dx, 20, t + c.gapMs);
        Mouse(WM_LBUTTONUP, 20 + c.dx, 20, t + c.gapMs + 10);
        std::vector<UINT> m = button.Messages(WM_LBUTTONDOWN, WM_LBUTTONDBLCLK);
        ASSERT_EQ(m.size(), 4u) << c.name;
        // The four entries are press, release, second press, release, so index 2 is the one whose
        // kind is in question.
        EXPECT_EQ(m[2], c.expected) << c.name;
    }
    // A third quick click starts a new pair instead of a second double-click.
    button.SetClassStyle(CS_DBLCLKS);
    button.Clear();
    t += 5000;
    for (int i = 0; i < 3; ++i) {
        // Presses fall at 0, 100 and 200 ms. The third is close enough to the second, but the
        // double-click has used up the pair, so it arrives as a plain press.
        Mouse(WM_LBUTTONDOWN, 20, 20, t + i * 100);
        Mouse(WM_LBUTTONUP, 20, 20, t + i * 100 + 10);
    }
    EXPECT_EQ(button.Messages(WM_LBUTTONDOWN, WM_LBUTTONDBLCLK),
              std::vector<UINT>({WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP, WM_LBUTTONDOWN, WM_LBUTTONUP}));
}

TEST_F(MouseFixture, DisabledChildPassesClicksToItsParentAndDisabledTopLevelGetsNone)
{
    button.EnableWindow(FALSE);
    Mouse(WM_LBUTTONDOWN, 20, 20, 0);
    Mouse(WM_LBUTTONUP, 20, 20, 10);
    EXPECT_TRUE(button.Messages().empty());
    EXPECT_EQ(top.Messages(WM_LBUTTONDOWN, WM_LBUTTONUP), std::vector<UINT>({WM_LBUTTONDOWN, WM_LBUTTONUP}));
    top.Clear();
    top.EnableWindow(FALSE);
    // The point (5, 5) is outside both children, so the disabled top-level window itself is the
    // target and there is no parent to pass the click to.
    Mouse(WM_LBUTTONDOWN, 5, 5, 5000);
    DeliverKey(top, WM_KEYDOWN, VK_SPACE);
    // This range runs from the key messages up to the button ones, so one check covers both the
    // key and the click.
    EXPECT_TRUE(top.Messages(WM_KEYDOWN, WM_LBUTTONDBLCLK).empty());
}

namespace {
class SwallowingTop : public Recorder {
public:
    // A true result ends the handling of the message: it is never dispatched, so no log shows it.
    // The question goes to the ancestors of the focused control as well as to the control.
    BOOL PreTranslateMessage(MSG* pMsg) override
    {
        return pMsg->message == WM_KEYDOWN && pMsg->wParam == VK_ESCAPE;
    }
};
} // namespace

TEST(WindowInput, KeysGoToTheFocusedControlThroughPreTranslateOfItsAncestors)
{
    SwallowingTop top;
    ASSERT_TRUE(top.Create(WS_POPUP | WS_VISIBLE, Rect(0, 0, 200, 100), nullptr));
    Recorder a, b;
    ASSERT_TRUE(a.Create(WS_CHILD | WS_VISIBLE, Rect(0, 0, 10, 10), &top, 1));
    ASSERT_TRUE(b.Create(WS_CHILD | WS_VISIBLE, Rect(20, 0, 30, 10), &top, 2));
    DeliverKey(top, WM_KEYDOWN, VK_LEFT);
    EXPECT_EQ(top.Messages(WM_KEYDOWN, WM_KEYDOWN).size(), 1u); // nothing focused: the top-level
    a.SetFocus();
    b.SetFocus();
    EXPECT_EQ(Window::GetFocus(), &b);
    // Moving the focus to b tells a about the loss, so a sees exactly one gain and one loss.
    EXPECT_EQ(a.Messages(WM_SETFOCUS, WM_KILLFOCUS), std::vector<UINT>({WM_SETFOCUS, WM_KILLFOCUS}));
    DeliverKey(top, WM_KEYDOWN, VK_RIGHT);
    DeliverKey(top, WM_KEYDOWN, VK_ESCAPE); // swallowed by the top-level's PreTranslateMessage
    DeliverKey(top, WM_KEYUP, VK_RIGHT);
    EXPECT_EQ(b.Messages(WM_KEYDOWN, WM_KEYUP), std::vector<UINT>({WM_KEYDOWN, WM_KEYUP}));
    // The last entry is the key-up and the one before it the key-down. Finding VK_RIGHT there
    // shows that the swallowed Escape left no trace between them.
    EXPECT_EQ(b.log[b.log.size() - 2].wParam, VK_RIGHT);
    b.DestroyWindow();
    // Destroying the focused window must clear the focus, or later keys would be sent to a window
    // that no longer exists.
    EXPECT_EQ(Window::GetFocus(), nullptr);
}

TEST(WindowThreads, SendToAnotherThreadsWindowRunsThereAndAnswersAndPostsArriveInOrder)
{
    Watchdog dog(20000);
    class Answer : public Window {
    public:
        LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
        {
            return message == WM_USER + 5 ? 1 : Window::WindowProc(message, wParam, lParam);
        }
    };
    Answer answer;
    ASSERT_TRUE(answer.Create(WS_POPUP, Rect(0, 0, 1, 1), nullptr));
    HWND mainHandle = answer.GetSafeHwnd();

    class Echo : public Window {
    public:
        HWND peer = 0;
        std::vector<int> posted;
        // Written and compared only inside handlers, so both happen on the worker and the field
        // needs no lock.
        std::thread::id ranOn;
        LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
        {
            if (message == WM_USER) {
                ranOn = std::this_thread::get_id();
                // Sends back to the sender's thread, which pumps while it waits.
                return LRESULT(wParam) * 2 + ::mavora::SendMessage(peer, WM_USER + 5, 0, 0);
            }
            if (message == WM_USER + 1)
                posted.push_back(int(wParam));
            // Answers -1 at the first number out of place, otherwise the count, so one reply
            // checks both order and completeness without sharing the vector between threads.
            if (message == WM_USER + 2) {
                for (size_t i = 0; i < posted.size(); ++i)
                    if (posted[i] != int(i))
                        return -1;
                return LRESULT(posted.size());
            }
            if (message == WM_USER + 3)
                return ranOn == std::this_thread::get_id();
            return Window::WindowProc(message, wParam, lParam);
        }
    };
    // Set only after Create, so a nonzero value tells the main thread that the window exists and
    // can be sent to.
    std::atomic<HWND> workerHandle{0};
    std::atomic<bool> stop{false};
    // The window is created, pumped and destroyed on this thread. If creation failed, the handle
    // would stay 0 and the wait below would go on until the watchdog ends it.
    std::thread worker([&] {
        Echo echo;
        echo.peer = mainHandle;
        echo.Create(WS_POPUP, Rect(0, 0, 10, 10), nullptr);
        workerHandle = echo.GetSafeHwnd();
        while (!stop)
            ThreadLoop().RunOnce(50);
        echo.DestroyWindow();
    });
    while (!workerHandle)
        ThreadLoop().RunOnce(5);
    // An object is given only to the thread that owns the window; others must use the handle,
    // which stays valid for sending and posting.
    EXPECT_EQ(Window::FromHandle(workerHandle), nullptr); // not ours to touch
    EXPECT_TRUE(IsWindowHandle(workerHandle));
    EXPECT_EQ(SendMessage(workerHandle, WM_USER, 20, 0), 41);
    EXPECT_EQ(SendMessage(workerHandle, WM_USER + 3), 1); // the handler ran on the worker
    for (int i = 0; i < 50; ++i)
        EXPECT_TRUE(PostMessage(workerHandle, WM_USER + 1, WPARAM(i), 0));
    // The send must not overtake the 50 posts made before it, otherwise it would count fewer.
    EXPECT_EQ(SendMessage(workerHandle, WM_USER + 2), 50);
    stop = true;
    worker.join();
    EXPECT_FALSE(IsWindowHandle(workerHandle));
    // A live Echo would answer 3 here; 0 shows that the send gave up on the dead handle instead of
    // waiting for a thread that has ended.
    EXPECT_EQ(SendMessage(workerHandle, WM_USER, 1, 0), 0);
}

TEST(WindowThreads, TwoThreadsSendingToEachOtherDoNotDeadlock)
{
    Watchdog dog(20000);
    class Responder : public Window {
    public:
        HWND peer = 0;
        LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
        {
            // Only the worker's window has a peer, so the chain stops after one step back. Its
            // call returns only if the main thread, itself waiting in a send, still serves its own
            // window.
            if (message == WM_USER)
                return 100 + (peer ? ::mavora::SendMessage(peer, WM_USER + 1, 0, 0) : 0);
            if (message == WM_USER + 1)
                return 7;
            return Window::WindowProc(message, wParam, lParam);
        }
    };
    Responder mine;
    ASSERT_TRUE(mine.Create(WS_POPUP, Rect(0, 0, 1, 1), nullptr));
    std::atomic<HWND> theirs{0};
    std::atomic<bool> stop{false};
    std::thread worker([&] {
        Responder r;
        r.peer = mine.GetSafeHwnd();
        r.Create(WS_POPUP, Rect(0, 0, 1, 1), nullptr);
        theirs = r.GetSafeHwnd();
        while (!stop)
            ThreadLoop().RunOnce(50);
    });
    while (!theirs)
        ThreadLoop().RunOnce(5);
    // The worker adds the 7 it gets from mine to its 100.
    EXPECT_EQ(SendMessage(theirs, WM_USER), 107);
    stop = true;
    worker.join();
}

namespace {
// A dialog that ends itself after a number of timer ticks and can run another dialog from within
// its first tick.
class TickDialog : public Dialog {
public:
    using Dialog::Dialog;
    int ticksToEnd = 3;
    int ticks = 0;
    int result = 5;
    Dialog* child = nullptr;
    intptr_t childResult = 0;
    // Starts as true so that a false at the end proves a tick has looked. Each tick overwrites it;
    // for the outer dialog the last look comes after the nested run, so it also shows that the
    // inner end did not enable the owner early.
    bool ownerEnabledDuringRun = true;
    Window* owner = nullptr;
    BOOL OnInitDialog() override
    {
        SetTimer(1, 5);
        return TRUE;
    }
    void OnTimer(UINT_PTR)
    {
        if (owner)
            ownerEnabledDuringRun = owner->IsWindowEnabled();
        // The count rises before the test, so the nested run starts once only. With a limit of 4
        // the outer dialog nests in tick 1 and ends in tick 4.
        if (++ticks == 1 && child) {
            // Stops this dialog's own timer, because the nested run pumps the same loop and would
            // otherwise call this handler again while it is still inside DoModal.
            KillTimer(1);
            childResult = child->DoModal(); // a nested modal run; our run resumes after it
            SetTimer(1, 5);
        }
        if (ticks >= ticksToEnd)
            EndDialog(result);
    }
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(TickDialog, Dialog)
    ON_WM_TIMER()
END_MESSAGE_MAP()
} // namespace

TEST(DialogModal, RunsUntilEndDialogWhileTimersAndPostsFlowAndNestsAndDisablesTheOwner)
{
    Watchdog dog(20000);
    Recorder owner;
    ASSERT_TRUE(owner.Create(WS_POPUP | WS_VISIBLE, Rect(0, 0, 400, 300), nullptr));
    TickDialog inner;
    inner.ticksToEnd = 2;
    inner.result = 11;
    inner.owner = &owner;
    // Only the outer dialog is given the owner as its parent. The inner one merely has a pointer
    // for looking at it.
    TickDialog outer(0, &owner);
    outer.child = &inner;
    outer.result = 22;
    outer.ticksToEnd = 4;
    outer.owner = &owner;
    std::atomic<bool> postRan{false};
    // Queued before the run starts and nothing else here pumps the loop, so it can only be run by
    // DoModal.
    ThreadLoop().Post([&] { postRan = true; });
    EXPECT_EQ(outer.DoModal(), 22);
    EXPECT_EQ(outer.childResult, 11);
    EXPECT_EQ(outer.ticks, 4);
    EXPECT_TRUE(postRan);
    EXPECT_FALSE(outer.IsWindow());
    EXPECT_FALSE(inner.IsWindow());
    EXPECT_FALSE(outer.ownerEnabledDuringRun);
    EXPECT_TRUE(owner.IsWindowEnabled());
}

TEST(DialogModal, EscapeCancelsEnterConfirmsAndEndInInitSkipsTheRun)
{
    Watchdog dog(20000);
    class KeyDialog : public Dialog {
    public:
        UINT key = VK_ESCAPE;
        std::string cls;
        BOOL OnInitDialog() override
        {
            // Read now because the window is gone once DoModal returns.
            cls = GetClassName();
            UINT k = key;
            HWND h = GetSafeHwnd();
            // Posted rather than delivered at once, so the key arrives when the modal run is
            // pumping. The callback holds the handle and looks the window up again, since the
            // dialog may have ended by then.
            GetLoop()->Post([h, k] {
                if (Window* w = Window::FromHandle(h))
                    DeliverKey(*w, WM_KEYDOWN, k);
            });
            return TRUE;
        }
    };
    KeyDialog esc;
    EXPECT_EQ(esc.DoModal(), IDCANCEL);
    EXPECT_EQ(esc.cls, "#32770");
    KeyDialog enter;
    enter.key = VK_RETURN;
    EXPECT_EQ(enter.DoModal(), IDOK);

    class Quick : public Dialog {
    public:
        BOOL OnInitDialog() override
        {
            // Ending here, before the run has begun, must still keep the 3 as the result of
            // DoModal.
            EndDialog(3);
            return TRUE;
        }
    };
    Quick quick;
    EXPECT_EQ(quick.DoModal(), 3);

    class Closer : public Dialog {
    public:
        BOOL OnInitDialog() override
        {
            PostMessage(WM_SYSCOMMAND, SC_CLOSE, 0);
            return TRUE;
        }
    };
    Closer closer;
    EXPECT_EQ(closer.DoModal(), IDCANCEL);
}

namespace {
// A host that records paints: the seam where the SDL host sits.
class RecordingHost : public WindowHost {
public:
    // Static because the factory creates the hosts and the test has no pointer to them. The
    // contents outlive each window and each test, so clear them before counting.
    static inline std::vector<std::vector<Rect>> paints;
    static inline std::vector<Rect> bounds;
    void OnShow(bool) override {}
    void OnBoundsChanged(const Rect& r) override { bounds.push_back(r); }
    void Paint(const std::vector<Rect>& dirty) override { paints.push_back(dirty); }
};
std::unique_ptr<WindowHost> MakeRecordingHost(Window&)
{
    return std::make_unique<RecordingHost>();
}
Rect TestWorkArea()
{
    return Rect(0, 30, 1280, 1000);
}
} // namespace

TEST(WindowPaint, InvalidationsOfOneTurnBecomeOnePaintInTopLevelCoordinates)
{
    // Set before Create, so that the new top-level window gets the recording host.
    SetWindowHostFactory(&MakeRecordingHost);
    RecordingHost::paints.clear();
    Recorder top;
    ASSERT_TRUE(top.Create(WS_POPUP | WS_VISIBLE, Rect(100, 100, 500, 400), nullptr));
    Recorder child;
    ASSERT_TRUE(child.Create(WS_CHILD | WS_VISIBLE, Rect(50, 60, 150, 100), &top, 9));
    // Turns the loop until it has nothing left to do; the paints caused by creating the windows
    // are then cleared away.
    while (ThreadLoop().RunOnce(0)) {
    }
    RecordingHost::paints.clear();

    Rect part(10, 10, 20, 20);
    child.InvalidateRect(&part);
    child.InvalidateRect(&part);
    // The child is 100x40, so (90, 30, 300, 300) is cut to (90, 30, 100, 40). Adding the child's
    // origin (50, 60) gives (140, 90, 150, 100).
    Rect beyond(90, 30, 300, 300); // clipped to the child and then the parent
    child.InvalidateRect(&beyond);
    Rect far(300, 250, 310, 260);
    top.InvalidateRect(&far);
    EXPECT_TRUE(RecordingHost::paints.empty()); // nothing before the loop turn
    while (ThreadLoop().RunOnce(0)) {
    }
    ASSERT_EQ(RecordingHost::paints.size(), 1u);
    std::vector<Rect> dirty = RecordingHost::paints[0];
    ASSERT_EQ(dirty.size(), 3u);
    // The part invalidated twice appears once, moved by the child's origin. The window's own
    // screen position of (100, 100) is not added.
    EXPECT_EQ(dirty[0], Rect(60, 70, 70, 80));
    EXPECT_EQ(dirty[1], Rect(140, 90, 150, 100));
    EXPECT_EQ(dirty[2], Rect(300, 250, 310, 260));

    // From another thread, through the window's loop.
    HWND h = child.GetSafeHwnd();
    // Uses the handle, as the object belongs to this thread. After the join the request is already
    // queued, so the next turns are sure to find it, and it covers the whole child.
    std::thread([h] { InvalidateWindow(h); }).join();
    while (ThreadLoop().RunOnce(0)) {
    }
    ASSERT_EQ(RecordingHost::paints.size(), 2u);
    EXPECT_EQ(RecordingHost::paints[1], std::vector<Rect>({Rect(50, 60, 150, 100)}));
    // Hidden windows are not painted.
    child.ShowWindow(SW_HIDE);
    // Hiding the child may itself call for a paint, so that is run and cleared before the check
    // that the hidden child causes none.
    while (ThreadLoop().RunOnce(0)) {
    }
    RecordingHost::paints.clear();
    child.Invalidate();
    while (ThreadLoop().RunOnce(0)) {
    }
    EXPECT_TRUE(RecordingHost::paints.empty());
    // Back to the default, or windows of later tests would get the recording host.
    SetWindowHostFactory(nullptr);
}

namespace {
// Notes the maximised place that the message offers and leaves it unchanged, so the window should
// end up exactly there.
class Limited : public Recorder {
public:
    void OnGetMinMaxInfo(MINMAXINFO* info) { seenMax = Rect(info->ptMaxPosition, Size(info->ptMaxSize.x, info->ptMaxSize.y)); }
    Rect seenMax;
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(Limited, Recorder)
    ON_WM_GETMINMAXINFO()
END_MESSAGE_MAP()
} // namespace

TEST(WindowStates, MaximiseFillsTheWorkAreaAsMinMaxInfoSaysAndRestoreComesBack)
{
    SetWorkAreaSource(&TestWorkArea);
    SetWindowHostFactory(&MakeRecordingHost);
    Limited top;
    ASSERT_TRUE(top.Create(WS_POPUP | WS_THICKFRAME, Rect(10, 10, 510, 510), nullptr));
    top.ShowWindow(SW_MAXIMIZE);
    EXPECT_TRUE(top.IsZoomed());
    // The work area starts at y 30, so this also shows that the offered position carries the
    // offset, not just the 1280x970 size.
    EXPECT_EQ(top.seenMax, TestWorkArea());
    EXPECT_EQ(top.GetWindowRect(), TestWorkArea());
    EXPECT_EQ(RecordingHost::bounds.back(), TestWorkArea());
    ASSERT_FALSE(top.log.empty());
    const Seen* lastSize = nullptr;
    // Creation sends a WM_SIZE too, so the last one is searched for.
    for (const Seen& s : top.log)
        if (s.message == WM_SIZE)
            lastSize = &s;
    ASSERT_NE(lastSize, nullptr);
    EXPECT_EQ(lastSize->wParam, SIZE_MAXIMIZED);
    EXPECT_EQ(GET_X_LPARAM(lastSize->lParam), 1280);
    top.SendMessage(WM_SYSCOMMAND, SC_MINIMIZE);
    EXPECT_TRUE(top.IsIconic());
    // Minimising remembers that the window was maximised. The way back therefore takes two steps:
    // first to maximised, then to the normal rectangle it had at creation.
    top.ShowWindow(SW_RESTORE); // back to maximised
    EXPECT_TRUE(top.IsZoomed());
    top.SendMessage(WM_SYSCOMMAND, SC_RESTORE);
    EXPECT_FALSE(top.IsZoomed());
    EXPECT_EQ(top.GetWindowRect(), Rect(10, 10, 510, 510));
    // The edges of a resizable window resize it; the inside is client.
    EXPECT_EQ(top.SendMessage(WM_NCHITTEST, 0, MAKELPARAM(11, 11)), HTTOPLEFT);
    // Points are in screen coordinates. The window ends at x 510, so 508 is within the right
    // border, and y 200 is far from the corners.
    EXPECT_EQ(top.SendMessage(WM_NCHITTEST, 0, MAKELPARAM(508, 200)), HTRIGHT);
    EXPECT_EQ(top.SendMessage(WM_NCHITTEST, 0, MAKELPARAM(200, 200)), HTCLIENT);
    SetWindowHostFactory(nullptr);
    SetWorkAreaSource(nullptr);
}
