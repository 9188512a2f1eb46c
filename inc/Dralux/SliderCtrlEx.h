// CSliderCtrlEx: a horizontal trackbar drawn from three images over its
// parent's rendered background: the bar (the part already passed, left of
// the thumb), the background (right of the thumb) and the thumb.
//
// Behaviour, the trackbar's own: range (default 0..100), position, page
// size (a fifth of the range until set) and line size 1. Dragging the thumb
// sends WM_HSCROLL TB_THUMBTRACK with the position while it moves, then
// TB_THUMBPOSITION with the position and TB_ENDTRACK when released. A click
// in the channel beside the thumb moves it one page toward the click (never
// past the clicked place) and sends TB_PAGEUP / TB_PAGEDOWN, then
// TB_ENDTRACK on release; these carry position 0. Arrow keys, Page Up/Down,
// Home and End move it with TB_LINEUP/TB_LINEDOWN, TB_PAGEUP/TB_PAGEDOWN,
// TB_TOP/TB_BOTTOM, followed by TB_ENDTRACK when the key is released.
// SetPos and SetRange send nothing. With SetJumpToClick(true) (a seek bar),
// a click in the channel puts the thumb under the pointer at once and goes
// on as a drag of the thumb (TB_THUMBTRACK, then TB_THUMBPOSITION on release). WM_HSCROLL goes to the parent, wParam =
// MAKEWPARAM(code, position), lParam = the slider's window.
//
// Threads: the window thread only.
#pragma once

#include "Dralux/DraluxExport.h"
#include "Dralux/TransparentHelper.h"
#include "platform/window/Window.h"
#include "platform/ui/Canvas.h"

#include <memory>

class CDrawBK;
namespace mavora {
class TrackbarModel;
}

class DRALUX_API CSliderCtrlEx : public mavora::Window {
public:
    CSliderCtrlEx();
    ~CSliderCtrlEx() override;

    BOOL Create(DWORD dwStyle, const CRect& rect, mavora::Window* pParent, UINT nID);

    // Bar, background, thumb: image slots 0, 1, 2.
    void SetImage(const char* bar, const char* background, const char* thumb);

    void SetRange(int nMin, int nMax, BOOL bRedraw = FALSE);
    void SetRangeMin(int nMin, BOOL bRedraw = FALSE);
    void SetRangeMax(int nMax, BOOL bRedraw = FALSE);
    int GetRangeMin() const;
    int GetRangeMax() const;
    void GetRange(int& nMin, int& nMax) const;
    void SetPos(int nPos);
    int GetPos() const;
    int SetPageSize(int nSize); // answers the previous page size
    int GetPageSize() const;
    int SetLineSize(int nSize);
    int GetLineSize() const;

    // A channel click jumps to the clicked place instead of paging.
    void SetJumpToClick(bool bJump) { m_bJumpToClick = bJump; }
    bool GetJumpToClick() const { return m_bJumpToClick; }

    // The parts as drawn now (client coordinates).
    CRect GetThumbRect() const;
    CRect GetChannelRect() const;
    int ThumbWidth() const;

protected:
    void PreSubclassWindow() override;

    BOOL OnEraseBkgnd(HDC dc);
    void OnPaint();
    LRESULT OnSkinBkChanged(WPARAM, LPARAM);
    void OnLButtonDown(UINT nFlags, CPoint point);
    void OnMouseMove(UINT nFlags, CPoint point);
    void OnLButtonUp(UINT nFlags, CPoint point);
    void OnCaptureChanged(mavora::Window* pNew);
    void OnKeyDown(UINT nChar, UINT nRepCnt, UINT nFlags);
    void OnKeyUp(UINT nChar, UINT nRepCnt, UINT nFlags);

    DECLARE_MESSAGE_MAP()

private:
    void Scroll(UINT code, int pos);
    void MoveTo(int pos);

    enum class Drag { None, Thumb, Page };

    // Window thread only, all of them.
    std::unique_ptr<CDrawBK> m_pImages;
    std::unique_ptr<mavora::TrackbarModel> m_pModel;
    CTransparentHelper m_transparent;
    mavora::Surface m_memSurface;
    Drag m_drag = Drag::None;
    int m_nDragOffset = 0; // pointer x minus thumb centre when the drag began
    bool m_bKeyScroll = false;
    bool m_bJumpToClick = false;
};
