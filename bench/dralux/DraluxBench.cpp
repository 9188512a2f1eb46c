// Repaint cost of a 1920 x 1080 skinned dialog with ten controls (the
// player's eight buttons and two sliders, its skin), painted whole into a
// back buffer as a host does:
//   full    the frame rendered again (system colour change), then everything;
//   cached  the frame restored from its cache, then everything;
//   button  one button's rectangle, the pointer entering or leaving it
//           (its hover image and its normal one in turn).
// Prints milliseconds per paint (median and mean of the runs).
//
// Usage: dralux_bench <skin folder> [paints per case]
#include "Dralux/ButtonEx.h"
#include "Dralux/SkinDlg.h"
#include "Dralux/SliderCtrlEx.h"
#include "Quorvel/DrawBK.h"
#include "platform/Clock.h"
#include "platform/ui/WindowPainter.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

using namespace mavora;

namespace {

// Builds a skinned dialog without a message loop, paints it into an off-screen surface and times
// three kinds of repaint. The cases share one dialog, one canvas and one system colour, and their
// order matters: the full case changes the colour before each paint, then the cached case relies
// on nothing changing any more. Each case gives a preparation step and a paint step to the same
// timing routine, and only the paint step is on the clock. Two checks write to stderr when a case
// did not exercise what it claims to, but the figures are printed all the same.
constexpr int kWidth = 1920, kHeight = 1080;

// The frame images are set in the constructor, before there is a window; the controls need the
// dialog as their parent, so they are created in OnInitDialog.
class BenchDlg : public CSkinDlg {
public:
    explicit BenchDlg(const std::string& skin) : m_skin(skin)
    {
        const std::string m = skin + "/main/";
        SetImage(m + "bg-top-left.png", m + "bg-top-mid.png", m + "bg-top-right.png", m + "bg-left.png",
                 m + "bg-right.png", m + "bg-bottom-left.png", m + "bg-bottom-mid.png", m + "bg-bottom-right.png",
                 m + "bg-color.png");
        const std::string s = skin + "/Common/SysBtn/";
        SetClosePic(s + "button-close-nomal.png", s + "button-close-over.png", s + "button-close-down.png");
        SetMaxPic(s + "button-max-nomal.png", s + "button-max-over.png", s + "button-max-down.png");
        SetMinPic(s + "button-min-nomal.png", s + "button-min-over.png", s + "button-min-down.png");
        SetTitleIcon(m + "icoTaskbar.ico", "", false);
        SetTitleText("   Mavora", RGB(255, 255, 255));
    }
    BOOL OnInitDialog() override
    {
        CSkinDlg::OnInitDialog();
        const std::string m = m_skin + "/main/";
        // The controls hang from the bottom edge, so their rectangles are worked out from the real
        // client height. With H = 1080 the play button spans y 1015 to 1084, four pixels past the
        // client area.
        const int H = GetClientRect().Height();
        struct Spec {
            const char* normal;
            const char* over;
            const char* down;
            CRect rc;
        } specs[] = {
            {"button-audio-normal.png", "button-audio-over.png", "button-audio-down.png", CRect(18, H - 37, 49, H - 15)},
            {"button-stop-normal.png", "button-stop-over.png", "button-stop-down.png", CRect(300, H - 59, 448, H)},
            {"button-pro-normal.png", "button-pro-over.png", "button-pro-down.png", CRect(468, H - 59, 578, H)},
            {"button-play-normal.png", "button-play-over.png", "button-play-down.png", CRect(598, H - 65, 670, H + 4)},
            {"button-next-normal.png", "button-next-over.png", "button-next-down.png", CRect(690, H - 59, 800, H)},
            {"button-file-open.png", "button-file-open-over.png", "button-file-open-down.png",
             CRect(820, H - 59, 968, H)},
            {"button_share_normal.png", "button_share_over.png", "button_share_down.png",
             CRect(1028, H - 52, 1062, H - 20)},
            {"button-mute-normal.png", "button-mute-over.png", "button-mute-down.png", CRect(1300, H - 37, 1331, H - 15)},
        };
        UINT id = 1000;
        for (const Spec& sp : specs) {
            auto b = std::make_unique<CButtonEx>();
            b->Create("", WS_CHILD | WS_VISIBLE, sp.rc, this, id++);
            b->SetImage(m + sp.normal, m + sp.over, m + sp.down, false, true);
            m_buttons.push_back(std::move(b));
        }
        m_volume.Create(WS_CHILD | WS_VISIBLE, CRect(58, H - 40, 258, H - 10), this, 1006);
        m_volume.SetImage((m + "Slider_Sliderbar.png").c_str(), (m + "Slider_Background.png").c_str(),
                          (m + "Slider_Forground.png").c_str());
        m_volume.SetPos(60);
        m_position.Create(WS_CHILD | WS_VISIBLE, CRect(1072, H - 20, 1272, H), this, 1005);
        m_position.SetImage((m + "Position_Sliderbar.png").c_str(), (m + "Position_Background.png").c_str(),
                            (m + "Position_Forground.png").c_str());
        m_position.SetPos(40);
        return TRUE;
    }
    // The index follows the order of specs in OnInitDialog: 0 is audio, 3 is play, 7 is mute. It
    // isn't range-checked, and the list is empty until OnInitDialog has run.
    CButtonEx& Button(int i) { return *m_buttons[size_t(i)]; }

private:
    // Kept because OnInitDialog builds its image paths after the constructor's argument may be
    // gone.
    std::string m_skin;
    // Held by pointer, so a button created as a child window keeps its address when the vector
    // grows.
    std::vector<std::unique_ptr<CButtonEx>> m_buttons;
    CSliderCtrlEx m_volume;
    CSliderCtrlEx m_position;
};

struct Stats {
    double median, mean;
};

// Runs before() untimed and paint() timed, in turn. runs must be at least 1, or the median reads
// an empty vector and the mean divides by zero.
Stats Measure(int runs, const std::function<void()>& before, const std::function<void()>& paint)
{
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        before();
        const int64_t t0 = GetMonotonicMicros();
        paint();
        ms.push_back(double(GetMonotonicMicros() - t0) / 1000.0);
    }
    std::sort(ms.begin(), ms.end());
    // For an even count this is the upper of the two middle values: with 50 runs, index 25, the
    // 26th smallest.
    return {ms[ms.size() / 2], std::accumulate(ms.begin(), ms.end(), 0.0) / double(ms.size())};
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <skin folder> [paints per case]\n", argv[0]);
        return 2;
    }
    // Text that isn't a number gives 0 from atoi and so is raised to one run.
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 50;
    BenchDlg dlg(argv[1]);
    dlg.SetTemplate(Size(kWidth + 2, kHeight + 2), WS_POPUP | WS_VISIBLE | WS_THICKFRAME);
    if (!dlg.CreateModeless())
        return 1;
    Surface target(kWidth + 2, kHeight + 2);
    Canvas canvas = target.GetCanvas();
    const Rect all(0, 0, kWidth + 2, kHeight + 2);
    auto paintAll = [&] { PaintWindowTree(dlg, canvas, all); };
    paintAll(); // first paint: caches, notifies children
    paintAll();

    BYTE r, g, b;
    CDrawBK::GetSystemColor(r, g, b);
    bool flip = false;
    const Stats full = Measure(
        runs,
        [&] {
            flip = !flip;
            // Flipping the lowest bit gives a neighbouring shade, such as 200 and 201. The first
            // run already differs from the current colour, and each later run from the one before.
            CDrawBK::SetSystemColor(flip ? BYTE(r ^ 1) : r, g, b); // the frame must be rendered again
        },
        paintAll);
    // Taken after the full case, so any later increase comes from the cached paints.
    const uint64_t renders = dlg.FrameRenderCount();
    const Stats cached = Measure(runs, [] {}, paintAll);
    if (dlg.FrameRenderCount() != renders)
        std::fprintf(stderr, "cached paints rendered the frame again\n");
    // Moved from the dialog's window corner to the origin that `all` uses, as both the paint and
    // the mouse point count from there.
    const Rect button = dlg.Button(3).GetWindowRect().Offset(Point(-dlg.GetWindowRect().left, -dlg.GetWindowRect().top));
    // The pointer enters and leaves the play button in turn, so each paint
    // draws the other of its normal and hover images.
    bool inside = false;
    uint32_t when = 1000;
    const Stats small = Measure(
        runs,
        [&] {
            inside = !inside;
            // The outside point, (5, 200), lies far above the row of controls at the bottom. The
            // time grows with each event.
            DeliverMouse(dlg, WM_MOUSEMOVE, inside ? button.CenterPoint() : Point(5, 200), 0, when += 700);
        },
        [&] { PaintWindowTree(dlg, canvas, button); });
    // The pointer ends inside after an odd number of runs and outside after an even one, so the
    // expected state is `inside`, not a constant.
    if (dlg.Button(3).IsHover() != inside)
        std::fprintf(stderr, "the button's hover state did not follow the pointer\n");

    std::printf("client %dx%d, %d paints per case\n", kWidth, kHeight, runs);
    std::printf("full   (frame rendered)  median %.3f ms  mean %.3f ms\n", full.median, full.mean);
    std::printf("cached (frame restored)  median %.3f ms  mean %.3f ms\n", cached.median, cached.mean);
    std::printf("button (one 72x69 rect)  median %.3f ms  mean %.3f ms\n", small.median, small.mean);
    std::printf("full / cached = %.2f\n", full.median / cached.median);
    dlg.DestroyWindow();
    return 0;
}
