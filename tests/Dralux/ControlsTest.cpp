// The image button and the image slider over a skinned dialog, driven by
// synthetic mouse and key messages and painted into memory; and the
// child-background protocol between them and their parents.
#include "Dralux/ButtonEx.h"
#include "Dralux/SkinDlg.h"
#include "Dralux/SliderCtrlEx.h"
#include "Dralux/TransparentHelper.h"
#include "DraluxTestUtil.h"
#include "platform/ui/ToolTip.h"

#include <gtest/gtest.h>

using namespace mavora;
using dtest::Opaque;
using dtest::Solid;
using mavora::test::TempDir;

namespace {

// The colour that stands for "nothing was drawn here": a control that leaves a pixel to its parent
// must show exactly this value.
constexpr uint32_t kBg = 0xFF101820;

// A fixed-size skinned dialog whose whole client area is kBg, recording the
// clicks and scroll messages of its children.
class TestDlg : public CSkinDlg {
public:
    // Only the ninth image, the background, is given, so no frame piece covers the client area.
    // The style has no WS_THICKFRAME, which keeps client and window coordinates equal; the tests
    // use one set of numbers for mouse points and painted pixels.
    explicit TestDlg(const TempDir& dir)
    {
        const std::string bg = Solid(dir, "bg.png", 2, 2, kBg);
        SetImage("", "", "", "", "", "", "", "", bg);
        SetClosePic("", "", "");
        SetMinPic("", "", "");
        SetTemplate(Size(320, 200), WS_POPUP | WS_VISIBLE);
    }
    void OnClick1000() { ++clicks; }
    void OnHScroll(UINT code, UINT pos, Window* pBar)
    {
        // Codes are kept in order of arrival, because the slider tests compare whole sequences and
        // not just counts.
        scrolls.push_back({code, pos});
        from = pBar;
    }
    int clicks = 0;
    std::vector<std::pair<UINT, UINT>> scrolls;
    Window* from = nullptr;
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(TestDlg, CSkinDlg)
    ON_BN_CLICKED(1000, OnClick1000)
    ON_WM_HSCROLL()
END_MESSAGE_MAP()

TEST(ButtonEx, StateImagesFollowTheMouse)
{
    TempDir dir;
    TestDlg dlg(dir);
    ASSERT_TRUE(dlg.CreateModeless());
    CButtonEx button;
    ASSERT_TRUE(button.Create("", WS_CHILD | WS_VISIBLE, Rect(50, 50, 90, 80), &dlg, 1000));
    // The three images have the button's own size, 40 x 30, and one colour each, so a single pixel
    // in the middle tells which state was drawn.
    button.SetImage(Solid(dir, "n.png", 40, 30, 0xFF0000C0), Solid(dir, "o.png", 40, 30, 0xFF00C000),
                    Solid(dir, "d.png", 40, 30, 0xFFC00000), false, true);
    const Point inside(70, 65), outside(200, 150);
    // Repaints the whole dialog at each call, so the colour reflects the button's state at that
    // moment and not an earlier paint.
    auto colour = [&] { return PaintWindowToSurface(dlg).At(70, 65); };

    EXPECT_EQ(colour(), Opaque(0xFF0000C0)) << "normal";
    DeliverMouse(dlg, WM_MOUSEMOVE, inside, 0, 100);
    EXPECT_TRUE(button.IsHover());
    EXPECT_EQ(colour(), Opaque(0xFF00C000)) << "hover";
    DeliverMouse(dlg, WM_LBUTTONDOWN, inside, MK_LBUTTON, 200);
    EXPECT_EQ(colour(), Opaque(0xFFC00000)) << "pressed";
    // The press alone must not count; the click is sent on release.
    EXPECT_EQ(dlg.clicks, 0);
    DeliverMouse(dlg, WM_LBUTTONUP, inside, 0, 300);
    EXPECT_EQ(dlg.clicks, 1);
    EXPECT_EQ(colour(), Opaque(0xFF00C000)) << "hover again after the click";
    DeliverMouse(dlg, WM_MOUSEMOVE, outside, 0, 400);
    EXPECT_FALSE(button.IsHover());
    EXPECT_EQ(colour(), Opaque(0xFF0000C0));

    // Pressed, dragged away and released outside: no click.
    DeliverMouse(dlg, WM_MOUSEMOVE, inside, 0, 1500);
    DeliverMouse(dlg, WM_LBUTTONDOWN, inside, MK_LBUTTON, 1600);
    // Leaving the button with the mouse still down clears the pressed state, so the release
    // outside finds nothing to complete and the count stays at 1.
    DeliverMouse(dlg, WM_MOUSEMOVE, outside, MK_LBUTTON, 1700);
    EXPECT_FALSE(button.IsPressed());
    DeliverMouse(dlg, WM_LBUTTONUP, outside, 0, 1800);
    EXPECT_EQ(dlg.clicks, 1);
    // Two quick clicks are two clicks; the space bar clicks too.
    DeliverMouse(dlg, WM_LBUTTONDOWN, inside, MK_LBUTTON, 3000);
    DeliverMouse(dlg, WM_LBUTTONUP, inside, 0, 3010);
    // The second press comes 50 ms after the first, close enough to be taken for a double click.
    // It must still count, which takes the total from 1 to 3.
    DeliverMouse(dlg, WM_LBUTTONDOWN, inside, MK_LBUTTON, 3050);
    DeliverMouse(dlg, WM_LBUTTONUP, inside, 0, 3060);
    EXPECT_EQ(dlg.clicks, 3);
    DeliverKey(dlg, WM_KEYDOWN, VK_SPACE);
    DeliverKey(dlg, WM_KEYUP, VK_SPACE);
    EXPECT_EQ(dlg.clicks, 4);
}

TEST(ButtonEx, TransparentPartsOverlaysIconsAndCaption)
{
    TempDir dir;
    TestDlg dlg(dir);
    ASSERT_TRUE(dlg.CreateModeless());
    CButtonEx button;
    ASSERT_TRUE(button.Create("", WS_CHILD | WS_VISIBLE, Rect(20, 40, 120, 80), &dlg, 1001));
    // A 10 x 10 image centred in 100 x 40; the rest shows the dialog's pixels.
    const std::string small = Solid(dir, "s.png", 10, 10, 0xFFFFFF00);
    button.SetImage(small, small, small, false, true);
    Surface s = PaintWindowToSurface(dlg);
    // The centred image starts at ((100 - 10) / 2, (40 - 10) / 2) = (45, 15) inside the button, so
    // this is its top left pixel.
    EXPECT_EQ(s.At(20 + 45, 40 + 15), Opaque(0xFFFFFF00));
    EXPECT_EQ(s.At(20 + 2, 40 + 2), Opaque(kBg)) << "the parent's background under the button";

    // Status overlay and icon, each at the placement point for its size.
    button.SetStatusImage(Solid(dir, "st1.png", 4, 20, 0xFF00FFFF), "", "", true);
    button.SetICONImage(Solid(dir, "icon.png", 6, 6, 0xFFFF00FF), "", true, true, ICON_POS_RIGHT);
    s = PaintWindowToSurface(dlg);
    // The icon is 6 wide and ends at the right edge, so it covers columns 94 to 99; centred in
    // height it covers rows 17 to 22. The overlay covers columns 96 to 99 and rows 10 to 29. At
    // (97, 19) both are present and the icon must win, so it is drawn last.
    EXPECT_EQ(s.At(20 + 97, 40 + 19), Opaque(0xFFFF00FF)) << "icon flush right";
    // Row 11 lies above the icon but inside the overlay, so here the overlay shows.
    EXPECT_EQ(s.At(20 + 98, 40 + 11), Opaque(0xFF00FFFF)) << "the overlay (4 x 20), also flush right, under the icon";

    // No images at all: only the parent's background.
    button.SetImage("", "", "", false, true);
    // Each of the three image sets is cleared by its own call; one left in place would still be
    // painted over the background.
    button.SetStatusImage("", "", "", true);
    button.SetICONImage("", "", false, true, ICON_POS_CENTER);
    s = PaintWindowToSurface(dlg);
    EXPECT_EQ(s.At(20 + 50, 40 + 20), Opaque(kBg));

    // A caption wider than the button is cut and ends in "...".
    button.SetWindowText("a caption that cannot fit in this button");
    s = PaintWindowToSurface(dlg);
    bool text = false;
    // Scans the button's middle row, 40 + 20, for any pixel that differs from the background. This
    // proves that text was drawn without depending on the font's exact shapes.
    for (int x = 20; x < 120; ++x)
        text = text || s.At(x, 60) != Opaque(kBg);
    EXPECT_TRUE(text);
    // The reported size is that of the full caption, not of the shortened text that was painted.
    EXPECT_GT(button.GetBtnMaxSize().cx, 100) << "the measured caption is wider than the button";
}

TEST(ButtonEx, TooltipKeepsTheLatestText)
{
    TempDir dir;
    TestDlg dlg(dir);
    ASSERT_TRUE(dlg.CreateModeless());
    CButtonEx button;
    ASSERT_TRUE(button.Create("", WS_CHILD | WS_VISIBLE, Rect(0, 0, 10, 10), &dlg, 1002));
    // The tooltip control does not exist until the first text is set, so callers must expect null
    // before that.
    EXPECT_EQ(button.GetToolTipCtrl(), nullptr);
    button.SetToolTip("set share video files");
    ToolTipCtrl* tip = button.GetToolTipCtrl();
    ASSERT_NE(tip, nullptr);
    button.SetToolTip("\xE8\xBF\x98\xE5\x8E\x9F");
    // A later text goes into the existing control; a pointer fetched earlier stays valid.
    EXPECT_EQ(button.GetToolTipCtrl(), tip) << "created once";
    EXPECT_EQ(button.GetToolTipText(), "\xE8\xBF\x98\xE5\x8E\x9F");
}

// A slider of 200 x 30 at (40, 100) in the test dialog. It starts without images, and a test that
// needs them calls Images() first. With the 14 pixel thumb the thumb's centre travels from 7 to
// 193 inside the slider, which gives the channel length of 186 used in the expectations below.
class SliderFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dlg.CreateModeless());
        ASSERT_TRUE(m_slider.Create(WS_CHILD | WS_VISIBLE, Rect(40, 100, 240, 130), &m_dlg, 1006));
    }
    void Images()
    {
        // The paths are temporaries; their c_str() pointers hold until the end of this full
        // statement, so the call has to take what it needs before returning.
        m_slider.SetImage(Solid(m_dir, "bar.png", 8, 26, kBar).c_str(), Solid(m_dir, "back.png", 8, 26, kBack).c_str(),
                          Solid(m_dir, "thumb.png", 14, 26, kThumb).c_str());
    }
    // Counts the pixels of a colour along the slider's middle row.
    int CountInRow(const Surface& s, uint32_t argb)
    {
        int n = 0;
        // Columns 40 to 239 are the slider's full width, and row 115 is half of its 30 pixel
        // height.
        for (int x = 40; x < 240; ++x)
            n += s.At(x, 115) == Opaque(argb);
        return n;
    }
    static constexpr uint32_t kBar = 0xFF3060F0, kBack = 0xFF303438, kThumb = 0xFFF0F0F0;
    // The order of these members matters: the dialog's constructor writes its background into
    // m_dir, so the folder must come first. Destruction runs backwards, so the slider goes before
    // its parent.
    TempDir m_dir;
    TestDlg m_dlg{m_dir};
    CSliderCtrlEx m_slider;
};

TEST_F(SliderFixture, BarAndBackgroundPartsAtTheEnds)
{
    Images();
    m_slider.SetPos(0);
    Surface s = PaintWindowToSurface(m_dlg);
    EXPECT_EQ(CountInRow(s, kBar), 0) << "minimum: the bar part is empty";
    // At the minimum the thumb covers columns 0 to 13 and the channel ends before 193, which
    // leaves 14 to 192, or 179 pixels.
    EXPECT_EQ(CountInRow(s, kBack), 186 - 7) << "from the thumb's right edge to the channel's end";
    EXPECT_EQ(CountInRow(s, kThumb), 14);
    EXPECT_EQ(s.At(40 + 3, 115), Opaque(kThumb));
    EXPECT_EQ(s.At(40 + 100, 101), Opaque(kBg)) << "above the bar: the parent's skin";

    m_slider.SetPos(100);
    s = PaintWindowToSurface(m_dlg);
    EXPECT_EQ(CountInRow(s, kBack), 0) << "maximum: the background part is empty";
    // The mirror case: the bar runs from the channel's start at 7 up to the thumb's left edge at
    // 186, again 179 pixels.
    EXPECT_EQ(CountInRow(s, kBar), 186 - 7);
    EXPECT_EQ(s.At(240 - 1, 115), Opaque(kThumb));
    // The thumb loses 2 pixels at the bottom: 26 rows from client top + 2.
    EXPECT_EQ(s.At(240 - 7, 100 + 27), Opaque(kThumb));
    EXPECT_EQ(s.At(240 - 7, 100 + 28), Opaque(kBg));
}

TEST_F(SliderFixture, WithoutImagesOnlyTheParentsSkin)
{
    // The middle position would put a thumb well inside the sampled grid. The grid's steps of 7
    // and 5 are smaller than a 14 x 26 thumb, so one drawn by mistake could not slip between the
    // samples.
    m_slider.SetPos(50);
    const Surface s = PaintWindowToSurface(m_dlg);
    for (int x = 40; x < 240; x += 7)
        for (int y = 100; y < 130; y += 5)
            ASSERT_EQ(s.At(x, y), Opaque(kBg)) << x << "," << y;
}

TEST_F(SliderFixture, ThumbDragAndChannelClicksScrollTheParent)
{
    Images();
    m_slider.SetPos(0);
    // Thumb centre at x = 40 + 7; drag it to the middle of the channel.
    DeliverMouse(m_dlg, WM_LBUTTONDOWN, Point(47, 115), MK_LBUTTON, 100);
    // x = 140 is 100 inside the slider, so the position is (100 - 7) * 100 / 186 = 50.
    DeliverMouse(m_dlg, WM_MOUSEMOVE, Point(140, 115), MK_LBUTTON, 110);
    m_slider.SetPos(10); // the program's timer must not move a dragged thumb
    DeliverMouse(m_dlg, WM_LBUTTONUP, Point(140, 115), 0, 120);
    // The position is read back and reused in the expected messages, so rounding by one does not
    // upset the sequence check.
    const int mid = m_slider.GetPos();
    EXPECT_NEAR(mid, 50, 1);
    // The SetPos(10) made during the drag must leave no trace here: it changes neither the
    // position nor the messages.
    const std::vector<std::pair<UINT, UINT>> drag = {
        {TB_THUMBTRACK, UINT(mid)}, {TB_THUMBPOSITION, UINT(mid)}, {TB_ENDTRACK, 0}};
    EXPECT_EQ(m_dlg.scrolls, drag);
    EXPECT_EQ(m_dlg.from, &m_slider);

    // A click in the channel right of the thumb: one page (20) with position 0.
    m_dlg.scrolls.clear();
    // x = 230 stands for about position 98. From 50 a whole page reaches only 70, so the step is
    // not cut short.
    DeliverMouse(m_dlg, WM_LBUTTONDOWN, Point(230, 115), MK_LBUTTON, 2000);
    DeliverMouse(m_dlg, WM_LBUTTONUP, Point(230, 115), 0, 2010);
    EXPECT_EQ(m_slider.GetPos(), mid + 20);
    const std::vector<std::pair<UINT, UINT>> page = {{TB_PAGEDOWN, 0}, {TB_ENDTRACK, 0}};
    EXPECT_EQ(m_dlg.scrolls, page);
    // Never past the clicked place.
    m_dlg.scrolls.clear();
    const int before = m_slider.GetPos();
    // Turns a position into a mouse x, the reverse of the slider's own calculation. From 70 the
    // target is 60, so x = 40 + 7 + 60 * 186 / 100 = 158. That is only 10 positions away, less
    // than a page of 20, and the thumb must stop there instead of going on to 50.
    const int clickX = 40 + 7 + (before - 10) * 186 / 100;
    DeliverMouse(m_dlg, WM_LBUTTONDOWN, Point(clickX, 115), MK_LBUTTON, 4000);
    DeliverMouse(m_dlg, WM_LBUTTONUP, Point(clickX, 115), 0, 4010);
    EXPECT_NEAR(m_slider.GetPos(), before - 10, 1);
    // front() on an empty vector is undefined, so the test has to stop here if no message came.
    ASSERT_FALSE(m_dlg.scrolls.empty());
    EXPECT_EQ(m_dlg.scrolls.front(), std::make_pair(TB_PAGEUP, 0u));

    // Keys.
    m_dlg.scrolls.clear();
    // Keys go to the focused window, so the slider takes the focus before the first one.
    m_slider.SetFocus();
    DeliverKey(m_dlg, WM_KEYDOWN, VK_HOME);
    DeliverKey(m_dlg, WM_KEYUP, VK_HOME);
    EXPECT_EQ(m_slider.GetPos(), 0);
    DeliverKey(m_dlg, WM_KEYDOWN, VK_RIGHT);
    EXPECT_EQ(m_slider.GetPos(), 1);
    // The end-track code belongs to the release of Home. The right arrow is never released here,
    // so the list ends with its line step.
    const std::vector<std::pair<UINT, UINT>> keys = {{TB_TOP, 0}, {TB_ENDTRACK, 0}, {TB_LINEDOWN, 0}};
    EXPECT_EQ(m_dlg.scrolls, keys);
}

TEST_F(SliderFixture, RangeAndPosition)
{
    // The current position 0 is still inside the new range, at its upper end, so it is kept.
    m_slider.SetRange(-40, 0, TRUE);
    EXPECT_EQ(m_slider.GetRangeMin(), -40);
    EXPECT_EQ(m_slider.GetPos(), 0);
    m_slider.SetPos(-100);
    EXPECT_EQ(m_slider.GetPos(), -40);
    EXPECT_TRUE(m_dlg.scrolls.empty()) << "the program's moves send nothing";
    // A range of a single value is accepted, and the position of -40 is pulled up to 0.
    m_slider.SetRange(0, 0);
    EXPECT_EQ(m_slider.GetPos(), 0);
}

// ---- the child-background protocol -------------------------------------------------

// A child that counts WM_SKIN_BK_CHANGED and answers a set value.
class Probe : public Window {
public:
    LRESULT OnBkChanged(WPARAM, LPARAM)
    {
        ++notified;
        return answer;
    }
    int notified = 0;
    // The reply to the notification; a test sets it to 0 to play a child that does not handle the
    // change itself.
    LRESULT answer = 1;
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(Probe, Window)
    ON_MESSAGE(WM_SKIN_BK_CHANGED, OnBkChanged)
END_MESSAGE_MAP()

TEST(TransparentHelper, MarkingTwiceLeavesOneMark)
{
    Dialog parent;
    ASSERT_TRUE(parent.CreateModeless());
    Probe child;
    ASSERT_TRUE(child.Create(WS_CHILD | WS_VISIBLE, Rect(0, 0, 5, 5), &parent, 1));
    const HWND h = child.GetSafeHwnd();
    EXPECT_FALSE(CTransparentHelper::IsWindowTransparent(h));
    // The result tells whether this call changed anything: true for the first mark, false when the
    // mark is already there. Removal below follows the same rule.
    EXPECT_TRUE(CTransparentHelper::SetTransparentTag(h));
    EXPECT_FALSE(CTransparentHelper::SetTransparentTag(h));
    EXPECT_EQ(child.GetProp(CTransparentHelper::kTagName), uintptr_t(h)) << "the value is the window itself";
    EXPECT_TRUE(CTransparentHelper::RemoveTransparentTag(h));
    EXPECT_FALSE(CTransparentHelper::RemoveTransparentTag(h));
    EXPECT_FALSE(CTransparentHelper::IsWindowTransparent(h));
    CTransparentHelper helper;
    EXPECT_FALSE(helper.IsValid());
    // Install marks the window as SetTransparentTag does and also ties the helper to it, which is
    // what IsValid reports.
    EXPECT_TRUE(helper.Install(h));
    EXPECT_TRUE(helper.IsValid());
    EXPECT_TRUE(CTransparentHelper::IsWindowTransparent(h));
    EXPECT_FALSE(CTransparentHelper::SetTransparentTag(0));
}

TEST(TransparentHelper, OnlyVisibleMarkedChildrenAreNotified)
{
    Dialog parent;
    ASSERT_TRUE(parent.CreateModeless());
    Probe shown, hidden, unmarked, refusing;
    ASSERT_TRUE(shown.Create(WS_CHILD | WS_VISIBLE, Rect(0, 0, 5, 5), &parent, 1));
    ASSERT_TRUE(hidden.Create(WS_CHILD, Rect(0, 0, 5, 5), &parent, 2));
    ASSERT_TRUE(unmarked.Create(WS_CHILD | WS_VISIBLE, Rect(0, 0, 5, 5), &parent, 3));
    ASSERT_TRUE(refusing.Create(WS_CHILD | WS_VISIBLE, Rect(0, 0, 5, 5), &parent, 4));
    for (Probe* p : {&shown, &hidden, &refusing})
        CTransparentHelper::SetTransparentTag(p->GetSafeHwnd());
    // An answer of 0 does not exclude a child: it must be notified once like the one that answers
    // 1.
    refusing.answer = 0;
    CTransparentHelper::NotifyTransparentChild(parent.GetSafeHwnd());
    EXPECT_EQ(shown.notified, 1);
    // This child carries the mark but lacks WS_VISIBLE, so it is passed over; the next one is
    // visible but has no mark.
    EXPECT_EQ(hidden.notified, 0);
    EXPECT_EQ(unmarked.notified, 0);
    EXPECT_EQ(refusing.notified, 1);
    CTransparentHelper::NotifyTransparentChild(0); // no such window: nothing happens
}

TEST(TransparentHelper, BackgroundFromTheBackBufferOrTheParentsErase)
{
    TempDir dir;
    // A skinned parent answers from its back buffer: the pixels under the child.
    TestDlg skinned(dir);
    ASSERT_TRUE(skinned.CreateModeless());
    Surface mem(8, 8);
    Canvas memCanvas = mem.GetCanvas();
    Probe child;
    ASSERT_TRUE(child.Create(WS_CHILD | WS_VISIBLE, Rect(30, 30, 38, 38), &skinned, 7));
    // The back buffer is filled by painting, so the parent is painted once before the child asks
    // for its background.
    PaintWindowToSurface(skinned);
    CTransparentHelper helper;
    helper.Install(child.GetSafeHwnd());
    helper.TransparentBk(&memCanvas, child.GetSafeHwnd());
    // The child is 8 x 8, so these two pixels are opposite corners of the copied area.
    EXPECT_EQ(mem.At(0, 0), Opaque(kBg));
    EXPECT_EQ(mem.At(7, 7), Opaque(kBg));

    // A plain dialog does not know the message: its erase paints its colour.
    Dialog plain;
    plain.SetBackgroundColor(RGB(0x12, 0x34, 0x56));
    ASSERT_TRUE(plain.CreateModeless());
    Probe other;
    ASSERT_TRUE(other.Create(WS_CHILD | WS_VISIBLE, Rect(10, 10, 18, 18), &plain, 8));
    // Wipes the pixels copied from the skinned parent, so the next check can pass only through
    // what the plain dialog paints.
    mem.Fill(0);
    // The helper was installed on the first child, yet the window passed in decides whose parent
    // supplies the background.
    helper.TransparentBk(&memCanvas, other.GetSafeHwnd());
    EXPECT_EQ(mem.At(3, 3), MakePixel(0x12, 0x34, 0x56));
    // Null canvas or window: nothing.
    helper.TransparentBk(nullptr, other.GetSafeHwnd());
    helper.TransparentBk(&memCanvas, 0);

    // A marked slider answers WM_SKIN_BK_CHANGED with 1 (it redraws itself).
    CSliderCtrlEx slider;
    ASSERT_TRUE(slider.Create(WS_CHILD | WS_VISIBLE, Rect(0, 0, 50, 20), &skinned, 9));
    // The test sets no mark itself, so the slider must have marked its own window when it was
    // created.
    EXPECT_TRUE(CTransparentHelper::IsWindowTransparent(slider.GetSafeHwnd()));
    EXPECT_EQ(slider.SendMessage(WM_SKIN_BK_CHANGED), 1);
}

} // namespace
