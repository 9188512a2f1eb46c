// The video surface on the headless host: pictures handed to DisplayFrame
// (as the render thread hands them) reach the window's painted pixels,
// upright, without shear, in their own shape with black bars; a picture
// being drawn stays off the screen until it is shown, and a resize scales
// the picture shown to the new size.
#include "Tovel/TovelDlg.h"
#include "TovelTestUtil.h"
#include "engine/EngineOutputs.h"
#include "platform/window/Dialog.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace mavora;
using ttest::PaintedPixel;
using ttest::PumpUntil;

namespace {

constexpr Pixel kBlack = 0xFF000000;

// A packed BGR24 picture, top row first, with colour(x, y) as 0xRRGGBB.
template <typename F>
std::vector<uint8_t> Picture(int w, int h, F colour)
{
    std::vector<uint8_t> p(size_t(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint32_t c = colour(x, y);
            uint8_t* px = &p[(size_t(y) * w + x) * 3];
            px[0] = uint8_t(c), px[1] = uint8_t(c >> 8), px[2] = uint8_t(c >> 16);
        }
    return p;
}

// Hands a picture over from another thread, as the engine's render thread does.
void RenderThreadDisplay(const std::vector<uint8_t>& picture, int w, int h)
{
    std::thread render([&] { EXPECT_EQ(DisplayFrame(picture.data(), w, h), 0); });
    render.join();
}

class VideoSurfaceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { InstallHeadlessHosts(); }

    // A plain dialog holding one surface of `size` at (10, 20).
    void Make(CSize size)
    {
        m_dlg.SetTemplate(CSize(size.cx + 200, size.cy + 200), WS_POPUP | WS_VISIBLE);
        ASSERT_TRUE(m_dlg.CreateModeless());
        ASSERT_TRUE(m_video.Create("", WS_CHILD | WS_VISIBLE, CRect(CPoint(10, 20), size), &m_dlg, IDC_VIDEO));
        videoSurface = &m_video;
    }

    void TearDown() override
    {
        videoSurface = nullptr;
        m_video.DestroyWindow();
        m_dlg.DestroyWindow();
    }

    Pixel At(int x, int y) { return PaintedPixel(m_dlg, m_video, x, y); }

    Dialog m_dlg;
    CStaticVideo m_video;
};

TEST_F(VideoSurfaceTest, PictureBeforeTheFirstPaintIsShownByIt)
{
    Make(CSize(64, 48));
    const auto pic = Picture(64, 48, [](int, int) { return 0xFF0000u; });
    RenderThreadDisplay(pic, 64, 48);
    EXPECT_FALSE(m_video.HasPainted());
    EXPECT_EQ(m_video.DrawCount(), 1u);
    // The first paint shows it.
    EXPECT_TRUE(PumpUntil([&] { return m_video.HasPainted() && At(5, 5) == MakePixel(255, 0, 0); }));
    RenderThreadDisplay(pic, 64, 48);
    EXPECT_EQ(m_video.DrawCount(), 2u);
    // A stop forgets it: black.
    m_video.ClearPicture();
    EXPECT_TRUE(PumpUntil([&] { return At(5, 5) == kBlack; }));
}

TEST_F(VideoSurfaceTest, Width854IsShownWithoutShear)
{
    // 854 * 3 = 2562 bytes, padded to 2564 in the bitmap. Every column has
    // its own colour, so a row read with the wrong stride shows up at once.
    const int w = 854, h = 480;
    Make(CSize(w, h));
    ASSERT_TRUE(PumpUntil([&] { return m_video.HasPainted(); }));
    auto colour = [](int x, int) { return uint32_t((x * 7) & 0xFF) << 16 | uint32_t((x * 13) & 0xFF) << 8 | uint32_t(x & 0xFF); };
    RenderThreadDisplay(Picture(w, h, colour), w, h);
    // The next one goes into the other of the surface's two pictures.
    RenderThreadDisplay(Picture(w, h, colour), w, h);
    ASSERT_TRUE(PumpUntil([&] { return At(1, 0) == (0xFF000000u | colour(1, 0)); }));
    int wrong = 0;
    for (int y = 0; y < h; y += 7)
        for (int x : {0, 1, 2, 3, 200, 427, 851, 852, 853})
            wrong += At(x, y) != (0xFF000000u | colour(x, y));
    EXPECT_EQ(wrong, 0);
}

TEST_F(VideoSurfaceTest, UprightInItsOwnShapeAndPreparedAgainForANewSize)
{
    Make(CSize(320, 240));
    ASSERT_TRUE(PumpUntil([&] { return m_video.HasPainted(); }));
    // Quadrants: red top-left, green top-right, blue bottom-left, white bottom-right.
    auto quadrants = [](int w, int h) {
        return [w, h](int x, int y) {
            const bool right = x >= w / 2, bottom = y >= h / 2;
            return bottom ? (right ? 0xFFFFFFu : 0x0000FFu) : (right ? 0x00FF00u : 0xFF0000u);
        };
    };
    // The surface's own shape: the whole surface, no bars.
    RenderThreadDisplay(Picture(320, 240, quadrants(320, 240)), 320, 240);
    const uint64_t prepared = m_video.PrepareCount();
    EXPECT_EQ(prepared, 1u);
    ASSERT_TRUE(PumpUntil([&] { return ttest::Near(At(2, 2), MakePixel(255, 0, 0), 2); }));
    EXPECT_TRUE(ttest::Near(At(317, 237), MakePixel(255, 255, 255), 2));

    // A wider picture (odd width, padded rows): full width, black above and below.
    RenderThreadDisplay(Picture(161, 91, quadrants(161, 91)), 161, 91);
    EXPECT_EQ(m_video.GetVideoWidth(), 161);
    EXPECT_EQ(m_video.PrepareCount(), prepared + 1);
    const CRect wide = CStaticVideo::FitRect(320, 240, 161, 91);
    EXPECT_EQ(wide, CRect(0, 29, 320, 210));
    ASSERT_TRUE(PumpUntil([&] { return At(160, 0) == kBlack; }));
    EXPECT_TRUE(ttest::Near(At(280, 200), MakePixel(255, 255, 255), 4));
    EXPECT_TRUE(ttest::Near(At(40, 40), MakePixel(255, 0, 0), 4));
    EXPECT_TRUE(ttest::Near(At(280, 40), MakePixel(0, 255, 0), 4));
    EXPECT_TRUE(ttest::Near(At(40, 200), MakePixel(0, 0, 255), 4));
    for (CPoint bar : {CPoint(160, 0), CPoint(160, 28), CPoint(0, 210), CPoint(319, 239)})
        EXPECT_EQ(At(bar.x, bar.y), kBlack) << bar.x << "," << bar.y;
    // The same size again reuses what was prepared.
    RenderThreadDisplay(Picture(161, 91, quadrants(161, 91)), 161, 91);
    EXPECT_EQ(m_video.PrepareCount(), prepared + 1);

    // A taller one: full height, black left and right.
    RenderThreadDisplay(Picture(100, 200, quadrants(100, 200)), 100, 200);
    EXPECT_EQ(CStaticVideo::FitRect(320, 240, 100, 200), CRect(100, 0, 220, 240));
    ASSERT_TRUE(PumpUntil([&] { return ttest::Near(At(102, 2), MakePixel(255, 0, 0), 4) && At(0, 120) == kBlack; }));
    EXPECT_TRUE(ttest::Near(At(217, 237), MakePixel(255, 255, 255), 4));
    for (CPoint bar : {CPoint(0, 0), CPoint(99, 120), CPoint(220, 120), CPoint(319, 239)})
        EXPECT_EQ(At(bar.x, bar.y), kBlack) << bar.x << "," << bar.y;
}

TEST_F(VideoSurfaceTest, ResizeDrawsTheLastPictureAgain)
{
    Make(CSize(100, 80));
    ASSERT_TRUE(PumpUntil([&] { return m_video.HasPainted(); }));
    // Green on the left half, blue on the right.
    const auto pic = Picture(50, 40, [](int x, int) { return x < 25 ? 0x20C040u : 0x2040C0u; });
    RenderThreadDisplay(pic, 50, 40);
    ASSERT_TRUE(PumpUntil([&] { return ttest::Near(At(90, 70), MakePixel(0x20, 0x40, 0xC0), 2); }));

    // The pixels across the colour edge, as first drawn.
    std::vector<Pixel> edge;
    for (int x = 40; x < 60; ++x)
        edge.push_back(At(x, 40));

    // No new picture comes (paused): the one shown fills the new size.
    m_video.MoveWindow(CRect(10, 20, 150, 132));
    EXPECT_TRUE(PumpUntil([&] { return ttest::Near(At(130, 100), MakePixel(0x20, 0x40, 0xC0), 2); }));
    EXPECT_TRUE(ttest::Near(At(5, 5), MakePixel(0x20, 0xC0, 0x40), 2));
    EXPECT_TRUE(ttest::Near(At(60, 110), MakePixel(0x20, 0xC0, 0x40), 2));
    EXPECT_EQ(m_video.DrawCount(), 1u);

    // Back to the first size: the picture as drawn, not a scaled copy of a
    // scaled copy (which would blur the edge a little more each time).
    m_video.MoveWindow(CRect(10, 20, 110, 100));
    const auto edgeAsDrawn = [&] {
        for (int x = 40; x < 60; ++x)
            if (At(x, 40) != edge[size_t(x - 40)])
                return false;
        return true;
    };
    EXPECT_TRUE(PumpUntil(edgeAsDrawn));
}

TEST_F(VideoSurfaceTest, APictureDrawnAheadStaysOffTheScreenUntilShown)
{
    Make(CSize(40, 30));
    ASSERT_TRUE(PumpUntil([&] { return m_video.HasPainted(); }));
    RenderThreadDisplay(Picture(40, 30, [](int, int) { return 0xFF0000u; }), 40, 30);
    ASSERT_TRUE(PumpUntil([&] { return At(20, 15) == MakePixel(255, 0, 0); }));
    // Drawn while the render thread waits for the picture's moment: a paint
    // meanwhile (an expose) still shows the picture before.
    std::thread([&] {
        Surface* next = m_video.BeginPicture(40, 30);
        ASSERT_NE(next, nullptr);
        next->Fill(MakePixel(0, 0, 255));
    }).join();
    m_video.Invalidate(FALSE);
    for (int i = 0; i < 10; ++i)
        ThreadLoop().RunOnce(10);
    EXPECT_EQ(At(20, 15), MakePixel(255, 0, 0));
    std::thread([&] { m_video.ShowPicture(); }).join();
    EXPECT_TRUE(PumpUntil([&] { return At(20, 15) == MakePixel(0, 0, 255); }));
}

TEST_F(VideoSurfaceTest, BadPicturesAreRefused)
{
    Make(CSize(32, 32));
    const std::vector<uint8_t> pic(32 * 32 * 3);
    EXPECT_EQ(DisplayFrame(nullptr, 32, 32), -1);
    EXPECT_EQ(DisplayFrame(pic.data(), 0, 32), -1);
    EXPECT_EQ(DisplayFrame(pic.data(), 32, -1), -1);
    EXPECT_EQ(DisplayFrame(pic.data(), 100000, 1), -1);
    EXPECT_EQ(m_video.BeginPicture(0, 32), nullptr);
    EXPECT_EQ(m_video.BeginPicture(32, Surface::kMaxSide + 1), nullptr);
    EXPECT_EQ(m_video.DrawCount(), 0u);
}

} // namespace
