// CButtonEx: the library's image push button. It shows one of three images
// for its normal, hover and pressed states over its parent's rendered
// background (CTransparentHelper), with an optional status overlay, icon and
// caption, and a tooltip. A click (press and release inside) sends
// WM_COMMAND / BN_CLICKED to the parent, as the space bar does while the
// button has the focus.
//
// Threads: the window thread only.
#pragma once

#include "Dralux/DraluxExport.h"
#include "Dralux/TransparentHelper.h"
#include "platform/window/Window.h"
#include "platform/ui/Canvas.h"

#include <memory>
#include <string>
#include <vector>

class CDrawBK;
namespace mavora {
class ToolTipCtrl;
}

enum ButtomStatus { BT_STATUS_0 = 0, BT_STATUS_1 = 1, BT_STATUS_2 = 2 };
// Slots of the button's image set.
enum ButtomPhoto {
    BT_PHOTO_NORMAL = 1,
    BT_PHOTO_OVER = 2,
    BT_PHOTO_DOWN = 3,
    BT_PHOTO_STATUS0 = 4,
    BT_PHOTO_STATUS1 = 5,
    BT_PHOTO_STATUS2 = 6,
    BT_PHOTO_ICON_STATUS2 = 7,
    BT_PHOTO_ICON = 8,
};
// Placement of images inside the button.
enum ICON_POS_TYPE { ICON_POS_LEFT = 0, ICON_POS_CENTER = 1, ICON_POS_RIGHT = 2, ICON_POS_ORIGIN = 3 };
// Caption placement: right of the icon, or centred.
enum TEXT_POS_TYPE { TEXT_POS_RIGHT_OF_ICON = 0, TEXT_POS_CENTER = 1 };
// The library's button styles (files under Skin/Common/normalbuttom/).
enum NRMAL_BUTON_PHOTOTYPE {
    NORMAL_BUTTON = 0,
    LOGIN_BUTTON = 1,
    CANCEL_BUTTON = 2,
    INNER_BUTTON = 3,
    CHAT_BUTTON = 4,
    SEND_BUTTON = 5,
    ARROWSEND_BUTTON = 6,
};

class DRALUX_API CButtonEx : public mavora::Window {
public:
    CButtonEx();
    ~CButtonEx() override;

    // Makes the button as a child of pParent (BS_OWNERDRAW is added).
    BOOL Create(std::string_view caption, DWORD dwStyle, const CRect& rect, mavora::Window* pParent, UINT nID);

    // One of the library's styles (0..6); another value sets no image.
    void SetImage(NRMAL_BUTON_PHOTOTYPE type, bool bFlag = true, bool bStretch = false);
    // The three state images (slots 1, 2, 3).
    void SetImage(const std::string& normal, const std::string& over, const std::string& down, bool bStretch,
                  bool bFlag);
    // Overlays: first for status 1, second for status 0, third for status 2.
    void SetStatusImage(const std::string& status1, const std::string& status0, const std::string& status2,
                        bool bFlag);
    void SetICONImage(const std::string& icon, const std::string& iconStatus2, bool bShift, bool bFlag,
                      ICON_POS_TYPE pos);
    void SetButtonStatus(ButtomStatus status) { m_status = status; }
    ButtomStatus GetBtStatus() const { return m_status; }
    void SetTextPos(TEXT_POS_TYPE pos) { m_textPos = pos; }
    void redrawText(bool bShow) { m_bShowText = bShow; }
    void ShowFocusFrame(bool bShow) { m_bFocusFrame = bShow; }
    // Creates the tooltip on first use; later calls replace the text.
    void SetToolTip(const std::string& text);
    std::string GetToolTipText() const;
    mavora::ToolTipCtrl* GetToolTipCtrl() const { return m_pToolTip.get(); }

    bool GetImageSize(ButtomPhoto slot, CSize& size) const;
    // Resizes the button to the slot's image (a 0 x 0 or empty slot changes nothing).
    void SetRectAsImage(ButtomPhoto slot);
    CSize GetBtnMaxSize() const;

    // Draws the button for the item state (ODS_*) into dc (item rectangle
    // = the client area). The window's paint calls it with its own state.
    virtual void DrawItem(DRAWITEMSTRUCT* pDis);

    // What the button shows now.
    bool IsHover() const { return m_bHover; }
    bool IsPressed() const { return m_bPressed && m_bPressedInside; }
    UINT GetItemState() const;

    BOOL PreTranslateMessage(MSG* pMsg) override;

protected:
    void PreSubclassWindow() override;

    int OnCreate();
    BOOL OnEraseBkgnd(HDC dc);
    void OnPaint();
    void OnMouseMove(UINT nFlags, CPoint point);
    void OnMouseLeave();
    void OnLButtonDown(UINT nFlags, CPoint point);
    void OnLButtonUp(UINT nFlags, CPoint point);
    void OnCaptureChanged(mavora::Window* pNew);
    void OnKeyDown(UINT nChar, UINT nRepCnt, UINT nFlags);
    void OnKeyUp(UINT nChar, UINT nRepCnt, UINT nFlags);
    void OnSetFocus(mavora::Window* pOld);
    void OnKillFocus(mavora::Window* pNew);
    void OnEnable(BOOL bEnable);
    void OnDestroy();
    void Click();

    DECLARE_MESSAGE_MAP()

private:
    // Window thread only, all of them.
    ButtomStatus m_status = BT_STATUS_1;
    bool m_bIconShift = false;
    std::unique_ptr<CDrawBK> m_pImages;
    bool m_bStretch = false;
    bool m_bHover = false;
    bool m_bPressed = false;       // the left button went down on us and is still held
    bool m_bPressedInside = false; // ... and the pointer is over us
    bool m_bSpaceDown = false;
    mavora::Surface m_memSurface; // drawing surface of one paint
    std::vector<mavora::Pixel> m_disabledBk; // the background of a disabled button's paint
    std::unique_ptr<mavora::ToolTipCtrl> m_pToolTip;
    bool m_bShowText = true;
    CTransparentHelper m_transparent;
    CSize m_textExtent;
    bool m_bFocusFrame = false;
    ICON_POS_TYPE m_iconPos = ICON_POS_CENTER; // until SetICONImage: centred
    TEXT_POS_TYPE m_textPos = TEXT_POS_CENTER;
};
