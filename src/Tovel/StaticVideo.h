// CStaticVideo: the child window of the main window in which the decoded
// pictures appear. Pictures keep their shape: scaled to fit the client area,
// centred, with black bars on the two free sides.
//
// Each picture is drawn once, already converted and scaled to the place it
// takes in the client area (32-bit pixels at that size): the render thread
// asks BeginPicture for the memory of the next picture, draws into it (the
// engine straight from the decoded planes, or DrawPicture from packed BGR24)
// and shows it with ShowPicture at its moment. The surface holds two such
// pictures: the one shown and the one being drawn, traded by ShowPicture, so
// a picture drawn early never shows before its time. The paint copies the
// shown picture to its place and fills only the bars.
//
// When the client size changed since a picture was drawn (a resize, most of
// all while paused or stopped, when no other picture comes), the paint scales
// the shown picture, as drawn, to the new place; the next picture is drawn at
// the new size directly.
//
// Threads: Create, ClearPicture, the paint and the other handlers run on the
// window's thread. BeginPicture, DrawPicture and ShowPicture run on the
// engine's render thread (one picture at a time); the picture being drawn is
// that thread's alone. m_lock guards the shown picture and the client size
// between the two threads.
#pragma once

#include "platform/Mutex.h"
#include "platform/window/Window.h"
#include "platform/ui/Canvas.h"

#include <atomic>
#include <cstdint>
#include <string_view>

struct SwsContext;

class CStaticVideo : public mavora::Window {
public:
    CStaticVideo();
    ~CStaticVideo() override;

    // Makes the static control as a child of pParent (SS_NOTIFY is added,
    // so a double-click reaches the parent as STN_DBLCLK).
    BOOL Create(std::string_view text, DWORD dwStyle, const CRect& rect, mavora::Window* pParent, UINT nID);

    // Memory for the next picture of a video of width x height: 32-bit
    // pixels at the size of the place the picture takes in the client area
    // now (the video's own size before the first paint). Null for sizes that
    // are not positive or beyond Surface::kMaxSide. Render thread.
    mavora::Surface* BeginPicture(int width, int height);
    // Shows the picture drawn since BeginPicture and asks for a paint of the
    // surface. Render thread.
    void ShowPicture();
    // One packed BGR24 picture (rows from the top, width * 3 bytes each),
    // scaled into BeginPicture's memory and shown. Render thread.
    void DrawPicture(const uint8_t* bgr, int width, int height);

    // Forgets the shown picture and blackens the surface (after a stop).
    void ClearPicture();

    // Ask for a paint (the main window calls StartVideo once after creation).
    void StartVideo();
    void StopVideo();

    // Fit every picture into the client area, keeping its shape (the
    // default); otherwise draw it from the top-left corner at its own size,
    // stretched up to the client size in an axis where the client is larger.
    void SetFitToControl(bool fit) { m_bFitToControl = fit; }
    bool GetFitToControl() const { return m_bFitToControl; }

    // ---- for tests and diagnostics (any thread) ---------------------------
    // The size of the video whose picture is shown (0 x 0: none).
    int GetVideoWidth();
    int GetVideoHeight();
    // Times DrawPicture prepared a conversion for a new picture or place size.
    uint64_t PrepareCount() const { return m_nPrepares.load(); }
    // Pictures shown.
    uint64_t DrawCount() const { return m_nDraws.load(); }
    // The paint has run (from then on pictures are drawn at their place's size).
    bool HasPainted();
    // Where the picture lands in the client area (fit mode), for a client
    // of cw x ch and a picture of w x h.
    static CRect FitRect(int cw, int ch, int w, int h);

protected:
    void PreSubclassWindow() override;
    BOOL OnEraseBkgnd(HDC dc);
    void OnPaint();
    void OnLButtonDown(UINT nFlags, CPoint point);
    void OnLButtonDblClk(UINT nFlags, CPoint point);
    void OnDestroy();

    DECLARE_MESSAGE_MAP()

private:
    void NotifyParent(UINT code);
    // The rectangle a picture of w x h takes in a client area of cw x ch:
    // FitRect, or without fitting the picture's own size from the top-left
    // corner, stretched up to the client size where the client is larger.
    CRect PlaceFor(int cw, int ch, int w, int h) const;
    // The shown picture at w x h (its place changed): scaled from the picture
    // as drawn into m_rescaled, so that resizes never scale a scaled copy
    // again. Null when it cannot be scaled. The caller holds m_lock.
    const mavora::Surface* RescaledLocked(int w, int h);

    std::atomic<bool> m_bFitToControl{true};
    // The handle for the render thread's paint requests; 0 once destroyed.
    std::atomic<HWND> m_hWndPaint{0};

    // Render thread only: the picture being drawn, the video size it is for,
    // and DrawPicture's conversion.
    mavora::Surface m_next;
    int m_nNextVideoW = 0, m_nNextVideoH = 0;
    SwsContext* m_pScaler = nullptr;
    int m_nScalerSrcW = 0, m_nScalerSrcH = 0, m_nScalerDstW = 0, m_nScalerDstH = 0;

    mavora::Mutex m_lock;
    // Guarded by m_lock:
    mavora::Surface m_shown;          // the picture on the screen, as drawn
    mavora::Surface m_rescaled;       // m_shown scaled to a place that changed since
    int m_nVideoW = 0, m_nVideoH = 0; // the video size it was drawn from
    CSize m_client;                   // the client size at the last paint
    bool m_bPainted = false;
    SwsContext* m_pRescaler = nullptr; // the paint's, for a changed place

    std::atomic<uint64_t> m_nPrepares{0};
    std::atomic<uint64_t> m_nDraws{0};
};
