// CSkinDlg: the base of every skinned window. It draws its own frame from
// nine images (eight edge pieces and a background), a title image and title
// text, has its own close, maximise/restore and minimise buttons, is dragged
// by any free point of its surface, and renders through a back buffer whose
// frame part is cached until the size or the system colour changes. The back
// buffer also answers the child-background protocol (CTransparentHelper).
//
// Derived windows draw into the back buffer (GetBackBuffer) from the two
// hooks: DerivedDlgDraw (into the cached frame) and DerivedDlgDrawOnPaint
// (on every paint, after the cache is restored).
//
// Threads: the window's own thread only.
#pragma once

#include "Dralux/ButtonEx.h"
#include "Dralux/DraluxExport.h"
#include "platform/window/Dialog.h"
#include "platform/ui/Canvas.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

class CDrawBK;
namespace mavora {
struct SkinImage;
}

class DRALUX_API CSkinDlg : public mavora::Dialog {
public:
    // Frame image slots.
    enum FrameSlot : UINT {
        kSlotTopLeft = 1, kSlotTopMid, kSlotTopRight, kSlotLeft, kSlotRight,
        kSlotBottomLeft, kSlotBottomMid, kSlotBottomRight, kSlotBackground, kSlotTitle,
    };
    // Control ids of the system buttons.
    static constexpr UINT kIdClose = 8000;
    static constexpr UINT kIdMax = 8001;
    static constexpr UINT kIdMin = 8002;
    // Height of the band at the top in which a double-click maximises.
    static constexpr int kDblClkBand = 30;
    // Pixel size of the window icon handed to the desktop.
    static constexpr int kDesktopIconSize = 64;

    CSkinDlg(UINT nIDTemplate, mavora::Window* pParent, bool bUseLogo);
    CSkinDlg();
    ~CSkinDlg() override;

    void SetImage(const std::string& topLeft, const std::string& topMid, const std::string& topRight,
                  const std::string& left, const std::string& right, const std::string& bottomLeft,
                  const std::string& bottomMid, const std::string& bottomRight, const std::string& background);
    void SetClosePic(const std::string& normal, const std::string& over, const std::string& down);
    void SetMaxPic(const std::string& normal, const std::string& over, const std::string& down);
    void SetMinPic(const std::string& normal, const std::string& over, const std::string& down);
    void SetRestorePic(const std::string& normal, const std::string& over, const std::string& down);
    // Title image (slot 10) and the window icon (loaded when not empty).
    void SetTitleIcon(const std::string& titleImage, const std::string& iconFile, bool bFlag);
    void SetTitleText(const std::string& text, COLORREF color);
    const std::string& GetTitleText() const { return m_strTitle; }
    void MaxOrNormal();
    void MinOrNormal();
    void SetFlushBgFlag(bool bFlush) { m_bFlushBg = bFlush; }
    void SetCornerPaintFlag(bool bCorner) { m_bCornerPaint = bCorner; }
    // The smallest size the user may resize the window to (0 = the default
    // width rule, no height rule).
    void SetWinMinSize(CSize size)
    {
        m_minTrack = size;
        MinTrackSizeChanged();
    }

    // Cuts text to maxWidth in dc's font (see the title rule in the
    // implementation): the result and its extent.
    static void FitTitleText(HDC dc, const std::string& text, std::string& out, CSize& size, int maxWidth);

    // Natural sizes of the frame pieces (TL, TM, TR, L, R, BL, BM, BR, background).
    CSize m_szTopLeft, m_szTopMid, m_szTopRight, m_szLeft, m_szRight;
    CSize m_szBottomLeft, m_szBottomMid, m_szBottomRight, m_szBackground;

    // The back buffer (client size) and a canvas over it; during a paint the
    // canvas is clipped to what is being repainted.
    const mavora::Surface& GetBackBuffer() const { return m_backBuffer; }
    mavora::Canvas* GetBackCanvas() { return &m_backCanvas; }
    bool IsResizable() const { return (m_dwStyle & WS_THICKFRAME) != 0; }
    bool IsFirstPaintDone() const { return m_bFirstPaintDone; }
    // Times the frame was rendered whole (not restored from the cache).
    uint64_t FrameRenderCount() const { return m_nFrameRenders; }
    CButtonEx& SystemButton(UINT nID);
    // The small icon loaded by SetTitleIcon (null when none).
    const mavora::SkinImage* GetWindowIcon() const { return m_pIcon.get(); }

    BOOL OnInitDialog() override;
    BOOL PreTranslateMessage(MSG* pMsg) override;

    virtual void DerivedDlgDraw() {}
    virtual void DerivedDlgDrawOnPaint() {}
    virtual void OnBtnClose();
    virtual void OnBtnMax();
    virtual void OnBtnMin();

protected:
    void OnSize(UINT nType, int cx, int cy);
    void OnPaint();
    void OnNcPaint();
    void OnActivate(UINT nState, mavora::Window* pOther, BOOL bMinimized);
    BOOL OnNcActivate(BOOL bActive);
    void OnNcCalcSize(BOOL bCalcValidRects, NCCALCSIZE_PARAMS* pParams);
    void OnGetMinMaxInfo(MINMAXINFO* pInfo);
    BOOL OnEraseBkgnd(HDC dc);
    void OnLButtonDown(UINT nFlags, CPoint point);
    void OnLButtonDblClk(UINT nFlags, CPoint point);
    void OnSyncPaint();
    void OnDestroy();
    LRESULT OnSkinTransparentBk(WPARAM wParam, LPARAM lParam);

    DECLARE_MESSAGE_MAP()

private:
    void InitBaseInfo();
    void ReadPieceSizes();
    void PlaceSystemButtons();
    void RenderFrame(mavora::Canvas& dc, int W, int H, int d) const;
    void CacheFrame();
    void RestoreFromCache(const CRect& area);

    // Window thread only, all of them.
    bool m_bFlushBg = false;
    std::unique_ptr<CDrawBK> m_pFrame;
    DWORD m_dwStyle = 0;
    std::string m_strTitle;
    std::shared_ptr<const mavora::SkinImage> m_pIcon;
    COLORREF m_titleColor = 0;
    int m_cxFrame = 0;
    int m_cyFrame = 0;
    CRect m_rcWindow;
    CButtonEx m_btnClose;
    CButtonEx m_btnMax;
    CButtonEx m_btnMin;
    std::array<std::string, 3> m_closePics, m_maxPics, m_minPics, m_restorePics;
    mavora::Surface m_backBuffer;
    mavora::Canvas m_backCanvas;
    std::vector<mavora::Pixel> m_cache; // the rendered frame, m_cacheSize
    CSize m_cacheSize;
    bool m_bFirstPaintDone = false;
    bool m_bCornerPaint = true;
    CSize m_minTrack;
    uint64_t m_nFrameRenders = 0;
};
