// CSkinDlg painted headless into memory: the nine-piece frame for resizable
// and fixed windows, the system buttons, the cached frame, the title, the
// double-click band, maximising to the work area and the swallowed keys.
#include "Dralux/SkinDlg.h"
#include "DraluxTestUtil.h"
#include "Quorvel/DrawBK.h"
#include "platform/window/WindowHost.h"

#include <gtest/gtest.h>

using namespace mavora;
using dtest::Opaque;
using dtest::Solid;
using mavora::test::TempDir;

namespace {

// One colour per frame slot, so every pixel tells which piece drew it.
constexpr uint32_t kPieceColor[10] = {0,          0xFFC00001, 0xFFC00002, 0xFFC00003, 0xFFC00004,
                                      0xFFC00005, 0xFFC00006, 0xFFC00007, 0xFFC00008, 0xFF102030};

// Gives each test a skin in which every frame slot has its own size and colour, so a wrong piece
// or a position off by one pixel shows up as a wrong colour.
class SkinFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The work area comes from this function and not from a display, which fixes the maximised
        // size for the tests.
        SetWorkAreaSource([] { return Rect(0, 0, 1280, 760); });
        // Indexed by slot in the order SetImage takes the pieces; entry 0 is unused. The top row
        // is 20 high, the bottom row 15, the left edge 5 wide and the right edge 6.
        const std::pair<int, int> sizes[10] = {{0, 0},  {10, 20}, {4, 20}, {12, 20}, {5, 4},
                                               {6, 4},  {10, 15}, {4, 15}, {12, 15}, {2, 2}};
        for (int slot = 1; slot <= 9; ++slot)
            m_piece[slot] = Solid(m_dir, "piece" + std::to_string(slot) + ".png", sizes[slot].first,
                                  sizes[slot].second, kPieceColor[slot]);
        m_close = Solid(m_dir, "close.png", 20, 16, 0xFF00AA00);
    }
    // The source is shared beyond this fixture, so it is reset to keep the fixed work area out of
    // other tests.
    void TearDown() override { SetWorkAreaSource(nullptr); }

    void Skin(CSkinDlg& dlg)
    {
        dlg.SetImage(m_piece[1], m_piece[2], m_piece[3], m_piece[4], m_piece[5], m_piece[6], m_piece[7],
                     m_piece[8], m_piece[9]);
        dlg.SetClosePic(m_close, m_close, m_close);
        dlg.SetMaxPic(m_close, m_close, m_close);
        dlg.SetMinPic(m_close, m_close, m_close);
    }
    // A dialog of the given window size and style, initialised and shown.
    void Open(CSkinDlg& dlg, DWORD style, Size size = Size(200, 150))
    {
        // The skin is set before the window is created, so it is already there when the dialog is
        // initialised.
        Skin(dlg);
        dlg.SetTemplate(size, style | WS_POPUP | WS_VISIBLE);
        ASSERT_TRUE(dlg.CreateModeless());
        // Fixes the position as well as the size; the maximise test later expects the window to
        // return to (100, 100).
        dlg.MoveWindow(100, 100, size.cx, size.cy);
    }

    TempDir m_dir;
    std::string m_piece[10];
    std::string m_close;
};

Pixel PieceAt(const Surface& s, int x, int y) { return s.At(x, y); }

TEST_F(SkinFixture, ResizableFramePiecesAtTheirRectangles)
{
    CSkinDlg dlg;
    Open(dlg, WS_THICKFRAME);
    // One pixel of non-client frame on each side: the client is 198 x 148.
    ASSERT_EQ(dlg.GetClientRect(), Rect(0, 0, 198, 148));
    // Painting comes first because it fills the back buffer examined below.
    const Surface window = PaintWindowToSurface(dlg);
    const Surface& back = dlg.GetBackBuffer();
    ASSERT_EQ(back.GetSize(), Size(198, 148));
    // In client coordinates, every piece reaches 4 pixels beyond the client area.
    struct Probe {
        int x, y, slot;
    } probes[] = {
        {0, 0, 1},     {5, 15, 1},    {6, 0, 2},     {189, 15, 2},  {190, 0, 3},   {197, 15, 3},
        {0, 16, 4},    {0, 136, 4},   {1, 16, 9},    {196, 16, 5},  {195, 16, 9},  {0, 137, 6},
        {5, 147, 6},   {6, 147, 7},   {100, 137, 7}, {189, 147, 7}, {190, 137, 8}, {197, 147, 8},
        {100, 70, 9},
    };
    // The limits follow from the 4 pixel overhang. The top left piece, 10 x 20, starts at (-4, -4)
    // and so ends at (5, 15). The top right piece, 12 wide, ends at 198 + 4 = 202 and so starts at
    // 190. The bottom row, 15 high, starts at 148 + 4 - 15 = 137.
    for (const Probe& p : probes)
        EXPECT_EQ(PieceAt(back, p.x, p.y), Opaque(kPieceColor[p.slot])) << p.x << "," << p.y;
    // The non-client ring: the pieces in window coordinates, without offset.
    EXPECT_EQ(window.At(0, 0), Opaque(kPieceColor[1]));
    EXPECT_EQ(window.At(100, 0), Opaque(kPieceColor[2]));
    EXPECT_EQ(window.At(199, 149), Opaque(kPieceColor[8]));
    EXPECT_EQ(window.At(0, 60), Opaque(kPieceColor[4]));
    // And the client copied at (1, 1).
    EXPECT_EQ(window.At(1 + 100, 1 + 70), Opaque(kPieceColor[9]));
}

TEST_F(SkinFixture, FixedFramePiecesAtTheirRectangles)
{
    CSkinDlg dlg;
    Open(dlg, 0);
    // Without WS_THICKFRAME there is no non-client ring, so the client area is the whole window.
    ASSERT_EQ(dlg.GetClientRect(), Rect(0, 0, 200, 150));
    const Surface window = PaintWindowToSurface(dlg);
    struct Probe {
        int x, y, slot;
    } probes[] = {
        {0, 0, 1},    {9, 19, 1},    {10, 0, 2},    {187, 19, 2},  {188, 0, 3},    {199, 19, 3},
        {0, 20, 4},   {4, 134, 4},   {5, 20, 9},    {194, 20, 5},  {193, 20, 9},   {0, 135, 6},
        {9, 149, 6},  {10, 135, 7},  {187, 149, 7}, {188, 135, 8}, {199, 149, 8},  {100, 80, 9},
    };
    // Here the pieces lie at their plain sizes with no overhang: the left edge covers columns 0 to
    // 4, the right edge starts at 200 - 6 = 194 and the bottom row at 150 - 15 = 135.
    for (const Probe& p : probes)
        EXPECT_EQ(PieceAt(dlg.GetBackBuffer(), p.x, p.y), Opaque(kPieceColor[p.slot])) << p.x << "," << p.y;
    EXPECT_EQ(window.At(100, 80), Opaque(kPieceColor[9]));
}

TEST_F(SkinFixture, SystemButtonsPlacement)
{
    CSkinDlg resizable;
    Open(resizable, WS_THICKFRAME);
    // The row is laid out from the right: close ends 4 pixels before the client width of 198, and
    // each further button starts 20 pixels, one image width, more to the left.
    EXPECT_EQ(resizable.SystemButton(CSkinDlg::kIdClose).GetRectInParent(), Rect(174, 0, 194, 16));
    EXPECT_EQ(resizable.SystemButton(CSkinDlg::kIdMax).GetRectInParent(), Rect(154, 0, 174, 16));
    EXPECT_EQ(resizable.SystemButton(CSkinDlg::kIdMin).GetRectInParent(), Rect(134, 0, 154, 16));
    EXPECT_EQ(resizable.SystemButton(CSkinDlg::kIdClose).GetToolTipText(), "\xE5\x85\xB3\xE9\x97\xAD");
    EXPECT_EQ(resizable.SystemButton(CSkinDlg::kIdMax).GetToolTipText(), "\xE6\x9C\x80\xE5\xA4\xA7\xE5\x8C\x96");
    // The buttons draw their images over the frame.
    const Surface window = PaintWindowToSurface(resizable);
    // The added 1 turns client coordinates into window coordinates; (180, 8) lies inside the close
    // button.
    EXPECT_EQ(window.At(1 + 180, 1 + 8), Opaque(0xFF00AA00));

    CSkinDlg fixed;
    Open(fixed, 0);
    EXPECT_EQ(fixed.SystemButton(CSkinDlg::kIdClose).GetRectInParent(), Rect(173, 2, 193, 18));
    // With no maximise button the minimise button moves up next to close, leaving no gap.
    EXPECT_EQ(fixed.SystemButton(CSkinDlg::kIdMin).GetRectInParent(), Rect(153, 2, 173, 18));
    EXPECT_FALSE(fixed.SystemButton(CSkinDlg::kIdMax).IsWindow()) << "no maximise button on a fixed window";

    // Resizing moves them along.
    resizable.MoveWindow(100, 100, 300, 150);
    // A window 300 wide has a client width of 298, so the right edge is again 298 - 4 = 294.
    EXPECT_EQ(resizable.SystemButton(CSkinDlg::kIdClose).GetRectInParent(), Rect(274, 0, 294, 16));
}

TEST_F(SkinFixture, FrameIsCachedAndPerPaintDrawingNeverAccumulates)
{
    CSkinDlg dlg;
    Open(dlg, WS_THICKFRAME);
    dlg.SetTitleText("   Mavora", RGB(255, 255, 255));
    PaintWindowToSurface(dlg);
    // Copies the pixels, since the back buffer itself is overwritten by the paints that follow.
    const std::vector<Pixel> first(dlg.GetBackBuffer().Pixels(),
                                   dlg.GetBackBuffer().Pixels() + 198 * 148);
    for (int i = 0; i < 3; ++i)
        PaintWindowToSurface(dlg);
    EXPECT_EQ(dlg.FrameRenderCount(), 1u) << "later paints restore the cached frame";
    const std::vector<Pixel> again(dlg.GetBackBuffer().Pixels(), dlg.GetBackBuffer().Pixels() + 198 * 148);
    // The title is drawn over the restored frame each time. Drawn over its own earlier result, its
    // smoothed edges would grow denser and the two copies would differ.
    EXPECT_EQ(first, again) << "the title drawn on every paint stays the same";
    // The title text drew something white-ish in its band.
    bool titleSeen = false;
    for (int x = 26; x < 120 && !titleSeen; ++x)
        for (int y = 6; y < 24; ++y)
            titleSeen = titleSeen || ((first[size_t(y) * 198 + x] & 0xFF) > 0xA0);
    EXPECT_TRUE(titleSeen);

    dlg.MoveWindow(100, 100, 260, 150);
    PaintWindowToSurface(dlg);
    EXPECT_EQ(dlg.FrameRenderCount(), 2u) << "a new size renders the frame again";
    // The system colour is shared by all dialogs, so the cached frame must notice the change by
    // itself; the defaults are put back at the end for the tests that follow.
    CDrawBK::SetSystemColor(1, 2, 3);
    PaintWindowToSurface(dlg);
    EXPECT_EQ(dlg.FrameRenderCount(), 3u) << "so does a system colour change";
    CDrawBK::SetSystemColor(CDrawBK::kDefaultSysR, CDrawBK::kDefaultSysG, CDrawBK::kDefaultSysB);
}

TEST_F(SkinFixture, FlushBackgroundUsesTheBackgroundImagesFirstPixel)
{
    CSkinDlg dlg;
    // The flag is set before the dialog is opened, so the first frame is already rendered with it.
    dlg.SetFlushBgFlag(true);
    Open(dlg, 0);
    PaintWindowToSurface(dlg);
    // The background image is one solid colour, so its first pixel has the colour of slot 9.
    EXPECT_EQ(dlg.GetBackBuffer().At(100, 80), Opaque(kPieceColor[9]));
}

TEST_F(SkinFixture, FitTitleTextWithTheWindowFont)
{
    Surface s(10, 10);
    Canvas c = s.GetCanvas();
    const std::string title = "\xE6\x92\xAD\xE6\x94\xBE\xE5\x99\xA8\xE6\x92\xAD\xE6\x94\xBE\xE5\x99\xA8"; // 播放器播放器
    std::string out;
    CSize size;
    const int full = c.GetTextExtent(title).cx;
    ASSERT_GT(full, 0) << "a font with Chinese glyphs";
    // Starts one pixel short of the full width, where the text must already be cut, and goes down
    // to widths that hold hardly anything.
    for (int width = full - 1; width > 0; width -= 3) {
        CSkinDlg::FitTitleText(&c, title, out, size, width);
        // Guards the subtraction below: size() is unsigned, so a result shorter than 3 would wrap
        // round to a huge offset.
        ASSERT_GE(out.size(), 3u);
        EXPECT_EQ(out.substr(out.size() - 3), "...");
        // Each character of the title takes three bytes. Four kept characters and the dots make 15
        // bytes, and 15 - 3 = 12 divides evenly; a cut inside a character would leave a remainder.
        EXPECT_EQ((out.size() - 3) % 3, 0u) << "whole three-byte characters only, width " << width;
        // For a shortened text the reported width is the width allowed, not the measured width of
        // the result.
        EXPECT_EQ(size.cx, width);
    }
    // A text exactly as wide as the space counts as fitting and is returned unchanged.
    CSkinDlg::FitTitleText(&c, title, out, size, full);
    EXPECT_EQ(out, title);
    // One wide character in less than the width of "...": kept whole, "..." appended.
    CSkinDlg::FitTitleText(&c, "\xE6\x92\xAD", out, size, 1);
    EXPECT_EQ(out, "\xE6\x92\xAD...");
}

TEST_F(SkinFixture, DoubleClickBandMaximisesToTheWorkArea)
{
    CSkinDlg dlg;
    Open(dlg, WS_THICKFRAME);
    uint32_t t = 1000;
    auto dblclk = [&](Point pt) {
        DeliverMouse(dlg, WM_LBUTTONDOWN, pt, MK_LBUTTON, t);
        DeliverMouse(dlg, WM_LBUTTONUP, pt, 0, t + 20);
        DeliverMouse(dlg, WM_LBUTTONDOWN, pt, MK_LBUTTON, t + 60);
        DeliverMouse(dlg, WM_LBUTTONUP, pt, 0, t + 80);
        // The two presses are 60 ms apart, which makes them one double click. The jump of 5000
        // keeps the next call from being joined to this one.
        t += 5000;
    };
    dblclk(Point(60, 1 + 40)); // below the band
    EXPECT_FALSE(dlg.IsZoomed());
    dblclk(Point(60, 1 + 20));
    EXPECT_TRUE(dlg.IsZoomed());
    EXPECT_EQ(dlg.GetWindowRect(), Rect(0, 0, 1280, 760)) << "the work area, never the whole screen";
    EXPECT_EQ(dlg.SystemButton(CSkinDlg::kIdMax).GetToolTipText(), "\xE8\xBF\x98\xE5\x8E\x9F");
    // The same gesture restores the window, and the position and size from before maximising must
    // come back exactly.
    dblclk(Point(60, 1 + 20));
    EXPECT_FALSE(dlg.IsZoomed());
    EXPECT_EQ(dlg.GetWindowRect(), Rect(100, 100, 300, 250));

    CSkinDlg fixed;
    Open(fixed, 0);
    dblclk(Point(60, 10));
    EXPECT_FALSE(fixed.IsZoomed()) << "a fixed-size window never maximises";
}

TEST_F(SkinFixture, EscapeAndEnterDoNotCloseTheDialog)
{
    CSkinDlg dlg;
    Open(dlg, WS_THICKFRAME);
    DeliverKey(dlg, WM_KEYDOWN, VK_ESCAPE);
    DeliverKey(dlg, WM_KEYDOWN, VK_RETURN);
    // With the focus on a child button the key takes another route than a key sent to the dialog
    // itself, so Escape is tried again from there.
    dlg.SystemButton(CSkinDlg::kIdMin).SetFocus();
    DeliverKey(dlg, WM_KEYDOWN, VK_ESCAPE);
    EXPECT_TRUE(dlg.IsWindow());
    EXPECT_TRUE(dlg.IsWindowVisible());
    // The close button does close it.
    dlg.SendMessage(WM_COMMAND, MAKEWPARAM(CSkinDlg::kIdClose, BN_CLICKED), 0);
    // Closing may either hide the window or destroy it; both satisfy this check.
    EXPECT_FALSE(dlg.IsWindowVisible() && dlg.IsWindow());
}

} // namespace
