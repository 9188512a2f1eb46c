// Tooltips: a small top-level window with one line of text, shown near the
// pointer after it has rested on a tool window, hidden when the pointer
// leaves, a button is pressed, or after a while.
//
// The owner relays the tool's mouse messages (RelayEvent from its
// PreTranslateMessage), as the image button does.
//
// Threads: the owner's window thread.
#pragma once

#include "platform/window/Window.h"
#include "platform/ui/Canvas.h"

#include <map>
#include <string>

namespace mavora {

class ToolTipCtrl : public Window {
public:
    ToolTipCtrl();
    ~ToolTipCtrl() override;

    // Makes the (hidden) tip window; style TTS_ALWAYSTIP shows tips also
    // for inactive windows (the only behaviour here).
    bool CreateTip(Window* pOwner, DWORD dwStyle = TTS_ALWAYSTIP);
    // Registers a tool window with its text; again for the same tool replaces the text.
    bool AddTool(Window* pTool, std::string_view text);
    void UpdateTipText(std::string_view text, Window* pTool);
    void DelTool(Window* pTool);
    std::string GetToolText(Window* pTool) const;
    void Activate(bool bActivate);
    bool IsActive() const { return m_bActive; }
    // Feeds a tool's mouse message (WM_MOUSEMOVE, button messages, WM_MOUSELEAVE).
    void RelayEvent(const MSG* pMsg);
    // Initial delay and display time in ms (defaults 500 and 5000).
    void SetDelayTime(UINT initialMs, UINT autoPopMs);
    // The tool whose tip is shown now, 0 for none.
    HWND ShownTool() const { return m_shownTool; }

    // Tip colours: dark, to match the player's skin.
    static constexpr Pixel kBackground = MakePixel(0x2B, 0x2D, 0x31);
    static constexpr Pixel kBorder = MakePixel(0x5A, 0x5E, 0x66);
    static constexpr Pixel kText = MakePixel(0xEE, 0xEE, 0xEE);

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void Pop();
    void ShowFor(HWND tool);

    // Window thread only.
    std::map<HWND, std::string> m_tools;
    bool m_bActive = true;
    HWND m_pendingTool = 0; // the pointer rests on it; the show timer runs
    HWND m_shownTool = 0;
    UINT m_initialMs = 500;
    UINT m_autoPopMs = 5000;
    Point m_ptLast;          // screen, last relayed position
};

} // namespace mavora
