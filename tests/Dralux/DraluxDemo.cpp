// A small skinned dialog shown for real: the player's skin, its transport
// buttons and volume slider, at a fixed place on the screen. It prints where
// each image went ("image <file> <screen x> <screen y>", "window <left> <top>
// <right> <bottom>") and then "ready", and runs until it is killed or a
// minute has passed.
//
// Usage: dralux_demo [width height]   (default 840 x 360, centred on the screen)
#include "Dralux/ButtonEx.h"
#include "Dralux/ProgramFolder.h"
#include "Dralux/SkinDlg.h"
#include "Dralux/SliderCtrlEx.h"
#include "platform/MessageLoop.h"
#include "platform/ui/UiHosts.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace mavora;

namespace {

// The demo ends by itself after this, in case nobody stops it.
constexpr UINT kLifetimeMs = 60000;

struct Placed {
    std::string file;
    CButtonEx* button;
};

class DemoDlg : public CSkinDlg {
public:
    DemoDlg() : CSkinDlg(102, nullptr, false)
    {
        const std::string m = GetProgramFolder() + "/Skin/main/";
        SetImage(m + "bg-top-left.png", m + "bg-top-mid.png", m + "bg-top-right.png", m + "bg-left.png",
                 m + "bg-right.png", m + "bg-bottom-left.png", m + "bg-bottom-mid.png", m + "bg-bottom-right.png",
                 m + "bg-color.png");
        SetTitleIcon(m + "icoTaskbar.ico", m + "icoTaskbar.ico", false);
        SetTitleText("   Mavora", RGB(255, 255, 255));
    }

    BOOL OnInitDialog() override
    {
        CSkinDlg::OnInitDialog();
        const std::string m = GetProgramFolder() + "/Skin/main/";
        const CRect c = GetClientRect();
        // The player's bar, left to right, bottom-aligned as its layout does.
        struct Spec {
            const char* normal;
            const char* down;
            int x, width, height, bottomOffset;
        } specs[] = {
            {"button-audio-normal.png", "button-audio-down.png", 18, 31, 22, -15},
            {"button-stop-normal.png", "button-stop-down.png", 300, 148, 59, 0},
            {"button-pro-normal.png", "button-pro-down.png", 468, 110, 59, 0},
            {"button-play-normal.png", "button-play-normal.png", 598, 72, 69, 4},
            {"button-next-normal.png", "button-next-down.png", 690, 110, 59, 0},
        };
        UINT id = 1000;
        for (const Spec& s : specs) {
            auto button = std::make_unique<CButtonEx>();
            const int bottom = c.bottom + s.bottomOffset;
            button->Create("", WS_CHILD | WS_VISIBLE, CRect(s.x, bottom - s.height, s.x + s.width, bottom), this, id++);
            button->SetImage(m + s.normal, m + s.normal, m + s.down, false, true);
            m_placed.push_back({m + s.normal, button.get()});
            m_buttons.push_back(std::move(button));
        }
        m_volume.Create(WS_CHILD | WS_VISIBLE, CRect(58, c.bottom - 40, 258, c.bottom - 10), this, 1006);
        m_volume.SetImage((m + "Slider_Sliderbar.png").c_str(), (m + "Slider_Background.png").c_str(),
                          (m + "Slider_Forground.png").c_str());
        m_volume.SetRange(0, 100);
        m_volume.SetPos(60);
        return TRUE;
    }

    void Report()
    {
        const CRect w = GetWindowRect();
        std::printf("window %d %d %d %d\n", w.left, w.top, w.right, w.bottom);
        for (const Placed& p : m_placed) {
            CRect r = p.button->GetWindowRect();
            std::printf("image %s %d %d\n", p.file.c_str(), r.left, r.top);
        }
        const CRect close = SystemButton(kIdClose).GetWindowRect();
        std::printf("image %s/Skin/Common/SysBtn/button-close-nomal.png %d %d\n", GetProgramFolder().c_str(),
                    close.left, close.top);
        std::printf("ready\n");
        std::fflush(stdout);
    }

private:
    std::vector<std::unique_ptr<CButtonEx>> m_buttons;
    std::vector<Placed> m_placed;
    CSliderCtrlEx m_volume;
};

} // namespace

int main(int argc, char** argv)
{
    Size size(840, 360);
    if (argc == 3)
        size = Size(std::atoi(argv[1]), std::atoi(argv[2]));
    if (!InstallSdlHosts()) {
        std::fprintf(stderr, "dralux_demo: no display\n");
        return 2;
    }
    DemoDlg dlg;
    dlg.SetTemplate(size, WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN | WS_SYSMENU | WS_THICKFRAME |
                                         WS_MINIMIZEBOX | WS_MAXIMIZEBOX);
    if (!dlg.CreateModeless())
        return 1;
    MessageLoop& loop = ThreadLoop();
    // Report once the first paint has reached the screen.
    int poll = 0;
    poll = loop.AddTimer(20, [&] {
        if (dlg.IsFirstPaintDone()) {
            loop.KillTimer(poll);
            dlg.Report();
        }
    });
    loop.AddTimer(kLifetimeMs, [&] { loop.Quit(0); });
    loop.Run();
    dlg.DestroyWindow();
    UninstallHosts();
    return 0;
}
