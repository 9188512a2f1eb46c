/*
 * Checks how windows become pixels: through the painter called directly on a surface, through the
 * headless host's back buffers, and through the SDL host's window surfaces. Solid paints one known
 * colour and records its paint count and last clip, so a test can tell which windows were painted
 * and where. Under a host, Invalidate only requests a paint; the work is done when the thread's
 * loop turns, so tests call RunOnce or PumpUntil before they look. Hosts are installed before the
 * windows are created and removed at the end of the test.
 */
#include "platform/window/Dialog.h"
#include "platform/MessageLoop.h"
#include "platform/window/WindowHost.h"
#include "platform/ui/Canvas.h"
#include "platform/ui/ToolTip.h"
#include "platform/ui/UiHosts.h"
#include "platform/ui/WindowPainter.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include "platform/Clock.h"

using namespace mavora;

namespace {
constexpr Pixel kFace = MakePixel(10, 20, 30);

// Fills its client area with one colour and counts its paints.
class Solid : public Window {
public:
    explicit Solid(Pixel p) : color(p) {}
    Pixel color;
    int paints = 0;
    Rect lastClip;
    void OnPaint()
    {
        ++paints;
        // The canvas comes already moved and clipped for this window, so lastClip is in client
        // coordinates and shows just the part being repainted.
        Canvas* dc = GetPaintCanvas();
        ASSERT_NE(dc, nullptr);
        lastClip = dc->ClipBox();
        dc->FillRect(GetClientRect(), color);
    }
    DECLARE_MESSAGE_MAP()
};
// Routes WM_PAINT to Solid's OnPaint; without this entry the message would go on to Window and
// paints would stay 0.
BEGIN_MESSAGE_MAP(Solid, Window)
    ON_WM_PAINT()
END_MESSAGE_MAP()

// Pumps the calling thread's loop until cond holds or the deadline passes.
template <typename Cond>
bool PumpUntil(Cond cond, int timeoutMs = 10000)
{
    uint32_t start = GetTickCountMs();
    while (!cond()) {
        // Unsigned subtraction keeps the elapsed time right when the tick counter wraps: from
        // 0xFFFFFFF0 to 0x10 is 32 ms.
        if (GetTickCountMs() - start > uint32_t(timeoutMs))
            return false;
        ThreadLoop().RunOnce(5);
    }
    return true;
}
} // namespace

TEST(WindowPainter, ChildrenPaintThroughTranslatedClippedCanvasesInZOrder)
{
    Solid top(MakePixel(255, 0, 0));
    ASSERT_TRUE(top.Create(WS_POPUP, Rect(300, 200, 340, 230), nullptr)); // 40 x 30, screen position irrelevant
    Solid a(MakePixel(0, 255, 0)), b(MakePixel(0, 0, 255)), inner(MakePixel(255, 255, 0)), hidden(MakePixel(1, 1, 1));
    ASSERT_TRUE(a.Create(WS_CHILD | WS_VISIBLE, Rect(5, 5, 25, 25), &top, 1));
    ASSERT_TRUE(b.Create(WS_CHILD | WS_VISIBLE, Rect(20, 10, 35, 20), &top, 2)); // above a
    ASSERT_TRUE(inner.Create(WS_CHILD | WS_VISIBLE, Rect(15, -5, 40, 5), &a, 3)); // clipped by a
    // Covers the whole of top and is created last, so painting it by mistake would spoil the
    // samples below. It differs from the others in lacking WS_VISIBLE.
    ASSERT_TRUE(hidden.Create(WS_CHILD, Rect(0, 0, 40, 30), &top, 4));
    Surface s = PaintWindowToSurface(top);
    ASSERT_EQ(s.GetSize(), Size(40, 30));
    EXPECT_EQ(s.At(0, 0), top.color);
    EXPECT_EQ(s.At(5, 24), a.color);
    EXPECT_EQ(s.At(21, 12), b.color);   // b is over a
    EXPECT_EQ(s.At(19, 12), a.color);
    EXPECT_EQ(s.At(20, 5), inner.color);  // a's (15, 0)
    EXPECT_EQ(s.At(24, 9), inner.color);
    EXPECT_EQ(s.At(24, 10), b.color);     // b covers a's child too
    EXPECT_EQ(s.At(26, 5), top.color);    // inner outside a is clipped away
    // In top's coordinates inner spans (20, 0) to (45, 10), and a cuts that to (20, 5) to (25,
    // 10). Taking off inner's origin (20, 0) gives this rectangle.
    EXPECT_EQ(inner.lastClip, Rect(0, 5, 5, 10)); // inner's visible part, in its client coordinates
    EXPECT_EQ(hidden.paints, 0);

    // Painting only an area repaints only the windows in it.
    int aPaints = a.paints, bPaints = b.paints;
    Canvas canvas = s.GetCanvas();
    // a starts at (5, 5) and b at (20, 10), so neither touches this area.
    PaintWindowTree(top, canvas, Rect(0, 0, 4, 4));
    EXPECT_EQ(a.paints, aPaints);
    EXPECT_EQ(b.paints, bPaints);
    // An opaque child covering the area hides what lies under it.
    int topPaints = top.paints;
    a.SetOpaque(true);
    // The area lies wholly inside a and left of inner and b, which both start at x 20, so a alone
    // has to paint.
    PaintWindowTree(top, canvas, Rect(6, 6, 10, 10));
    EXPECT_EQ(top.paints, topPaints);
    EXPECT_EQ(a.paints, aPaints + 1);
}

TEST(WindowPainter, DefaultEraseFillsWithTheDialogFaceIntoAnyCanvas)
{
    // The fallback of the child-background protocol: a child asks its parent
    // to erase into the child's own canvas.
    Dialog dlg;
    dlg.SetBackgroundColor(RGB(10, 20, 30));
    dlg.SetTemplate(Size(50, 40), WS_POPUP);
    ASSERT_TRUE(dlg.CreateModeless());
    Surface childPixels(10, 10);
    Canvas childCanvas = childPixels.GetCanvas();
    // WPARAM carries the canvas pointer, so the dialog's colour lands in the child's pixels. The
    // result 1 says the background was erased; the plain window below returns 0 and leaves it to
    // the caller.
    EXPECT_EQ(dlg.SendMessage(WM_ERASEBKGND, reinterpret_cast<WPARAM>(&childCanvas)), 1);
    EXPECT_EQ(childPixels.At(9, 9), kFace);
    Window plain;
    ASSERT_TRUE(plain.Create(WS_POPUP, Rect(0, 0, 5, 5), nullptr));
    EXPECT_EQ(plain.SendMessage(WM_ERASEBKGND, reinterpret_cast<WPARAM>(&childCanvas)), 0);
}

TEST(HeadlessHost, ShownWindowsPaintOncePerTurnIntoTheirBackBuffer)
{
    InstallHeadlessHosts();
    Solid top(MakePixel(200, 0, 0));
    ASSERT_TRUE(top.Create(WS_POPUP | WS_VISIBLE, Rect(0, 0, 60, 40), nullptr));
    Solid child(MakePixel(0, 0, 200));
    ASSERT_TRUE(child.Create(WS_CHILD | WS_VISIBLE, Rect(10, 10, 20, 20), &top, 1));
    ASSERT_TRUE(PumpUntil([&] { return top.paints > 0; }));
    const Surface* back = GetHostBackBuffer(top);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->At(0, 0), top.color);
    EXPECT_EQ(back->At(15, 15), child.color);
    int topPaints = top.paints, childPaints = child.paints;
    child.color = MakePixel(0, 200, 0);
    child.Invalidate();
    child.Invalidate();
    child.Invalidate();
    // The three requests merge into one paint, made within this single turn.
    ThreadLoop().RunOnce(0);
    EXPECT_EQ(child.paints, childPaints + 1);
    EXPECT_EQ(top.paints, topPaints + 1);      // the parent under the child's area too
    // Only the child's rectangle was invalid, so top repaints that part and the rest of the buffer
    // keeps its pixels.
    EXPECT_EQ(top.lastClip, Rect(10, 10, 20, 20));
    EXPECT_EQ(back->At(15, 15), child.color);
    // Resizing repaints the whole new back buffer.
    top.MoveWindow(0, 0, 80, 50);
    ThreadLoop().RunOnce(0);
    EXPECT_EQ(GetHostBackBuffer(top)->GetSize(), Size(80, 50));
    // The last pixel of the new size lies outside the old 60 x 40 area, so it can only come from a
    // fresh paint.
    EXPECT_EQ(GetHostBackBuffer(top)->At(79, 49), top.color);
    UninstallHosts();
}

TEST(ToolTip, ShowsTheToolsTextAfterTheDelayAndHidesOnLeaveOrClick)
{
    InstallHeadlessHosts();
    Window top;
    ASSERT_TRUE(top.Create(WS_POPUP | WS_VISIBLE, Rect(100, 100, 300, 200), nullptr));
    Window button;
    ASSERT_TRUE(button.Create(WS_CHILD | WS_VISIBLE, Rect(10, 10, 50, 30), &top, 8000));
    ToolTipCtrl tip;
    ASSERT_TRUE(tip.CreateTip(&button));
    tip.SetDelayTime(10, 5000);
    const std::string closeText = "\xE5\x85\xB3\xE9\x97\xAD"; // 关闭
    tip.AddTool(&button, "old");
    tip.UpdateTipText(closeText, &button); // the latest text wins
    EXPECT_EQ(tip.GetToolText(&button), closeText);

    MSG move;
    move.hwnd = button.GetSafeHwnd();
    move.message = WM_MOUSEMOVE;
    // This is a screen position: the button spans (110, 110) to (150, 130) on the screen, so the
    // pointer is over it.
    move.pt = Point(120, 115);
    tip.RelayEvent(&move);
    // The loop has not turned since the move, so the delay cannot have run out yet.
    EXPECT_FALSE(tip.IsWindowVisible());
    ASSERT_TRUE(PumpUntil([&] { return tip.IsWindowVisible(); }));
    EXPECT_EQ(tip.ShownTool(), button.GetSafeHwnd());
    EXPECT_EQ(tip.GetWindowText(), closeText);
    Rect r = tip.GetWindowRect();
    EXPECT_EQ(r.top, 135); // below the pointer
    EXPECT_GT(r.Width(), 20);
    // The tip can be visible before its first paint, so wait for a filled back buffer as well.
    ASSERT_TRUE(PumpUntil([&] { return GetHostBackBuffer(tip) && !GetHostBackBuffer(tip)->IsNull(); }));
    const Surface* back = GetHostBackBuffer(tip);
    int textPixels = 0;
    // The outermost ring of pixels is skipped so that a border is not counted as text.
    for (int y = 1; y < back->Height() - 1; ++y)
        for (int x = 1; x < back->Width() - 1; ++x)
            textPixels += back->At(x, y) != ToolTipCtrl::kBackground;
    EXPECT_GT(textPixels, 10);

    MSG leave = move;
    leave.message = WM_MOUSELEAVE;
    tip.RelayEvent(&leave);
    EXPECT_FALSE(tip.IsWindowVisible());
    tip.RelayEvent(&move);
    ASSERT_TRUE(PumpUntil([&] { return tip.IsWindowVisible(); }));
    MSG click = move;
    click.message = WM_LBUTTONDOWN;
    tip.RelayEvent(&click);
    EXPECT_FALSE(tip.IsWindowVisible());
    // Once inactive, the tip must ignore the same move that made it appear twice above.
    tip.Activate(false);
    tip.RelayEvent(&move);
    ThreadLoop().RunOnce(50);
    EXPECT_FALSE(tip.IsWindowVisible());
    UninstallHosts();
}

TEST(SdlHost, VisibleWindowGetsAnSdlWindowAndPresentsItsPixels)
{
    if (!InstallSdlHosts())
        GTEST_SKIP() << "no SDL video driver: " << SDL_GetError();
    Solid top(MakePixel(0, 128, 255));
    ASSERT_TRUE(top.Create(WS_POPUP | WS_THICKFRAME | WS_VISIBLE, Rect(20, 20, 180, 120), nullptr));
    Solid child(MakePixel(255, 128, 0));
    ASSERT_TRUE(child.Create(WS_CHILD | WS_VISIBLE, Rect(10, 10, 30, 30), &top, 1));
    ASSERT_TRUE(PumpUntil([&] { return top.paints > 0 && child.paints > 0; }));
    uint32_t id = GetSdlWindowId(top);
    ASSERT_NE(id, 0u);
    SDL_Window* sdl = SDL_GetWindowFromID(id);
    ASSERT_NE(sdl, nullptr);
    // WS_POPUP gives the borderless flag and WS_THICKFRAME the resizable one.
    EXPECT_TRUE(SDL_GetWindowFlags(sdl) & SDL_WINDOW_BORDERLESS);
    EXPECT_TRUE(SDL_GetWindowFlags(sdl) & SDL_WINDOW_RESIZABLE);
    // SDL owns this surface and invalidates it when the window is resized. It may be read again
    // further down only because the size stays the same.
    SDL_Surface* surface = SDL_GetWindowSurface(sdl);
    ASSERT_NE(surface, nullptr);
    auto pixelAt = [&](int x, int y) {
        const uint8_t* row = static_cast<const uint8_t*>(surface->pixels) + y * surface->pitch;
        Uint32 raw = 0;
        // SDL picks the pixel format, so copy just the bytes one pixel has and let SDL_GetRGB
        // decode them. Rows are stepped by pitch because they may be padded.
        memcpy(&raw, row + x * surface->format->BytesPerPixel, surface->format->BytesPerPixel);
        Uint8 r, g, b;
        SDL_GetRGB(raw, surface->format, &r, &g, &b);
        return RGB(r, g, b);
    };
    EXPECT_EQ(pixelAt(2, 2), RGB(0, 128, 255));
    EXPECT_EQ(pixelAt(15, 15), RGB(255, 128, 0));
    // A repaint of the child reaches the window surface on the next turn.
    child.color = MakePixel(0, 255, 0);
    child.Invalidate();
    // Reading the count after Invalidate works because the paint waits for the loop; the next
    // increase is the repaint asked for here.
    int paints = child.paints;
    ASSERT_TRUE(PumpUntil([&] { return child.paints > paints; }));
    EXPECT_EQ(pixelAt(15, 15), RGB(0, 255, 0));
    // Hiding and destroying the window takes the SDL window away.
    top.DestroyWindow();
    // Looked up by id, since the sdl pointer must not be used once its window is gone.
    EXPECT_EQ(SDL_GetWindowFromID(id), nullptr);
    UninstallHosts();
}
