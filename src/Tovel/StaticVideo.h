// CStaticVideo: the child window of the main window in which the decoded
// pictures appear. Each picture (a bottom-up BGR24 picture with rows padded
// to 4 bytes) is converted and scaled by libswscale, in one pass, into the
// surface's back buffer (32-bit, at the client size); the paint copies the
// back buffer to the screen. Pictures keep their shape: scaled to fit the
// client area, centred, with black bars on the two free sides.
//
// The back buffer is made by the paint whenever there is none yet or the
// client size changed; the last picture (kept through KeepPicture) is then
// drawn into it again, so a resize while paused or stopped keeps the picture.
//
// Threads: Create, StartVideo, StopVideo, the paint and the other handlers
// run on the window's thread. SetVideoSize and DrawVideo run on the engine's
// render thread (one picture at a time). m_lock guards the back buffer and
// the client size it was made for between those two threads.
#pragma once

#include "platform/Mutex.h"
#include "platform/window/Window.h"
#include "platform/ui/Canvas.h"

#include <atomic>
#include <cstdint>
#include <string_view>
#include <vector>

struct SwsContext;

// What the pictures drawn are: the picture header of a device-independent
// bitmap (24 bits per pixel, uncompressed, one plane).
struct VideoPictureHeader {
    uint32_t size = 40;
    int32_t width = 0;
    int32_t height = 0;
    uint16_t planes = 1;
    uint16_t bitCount = 24;
    uint32_t compression = 0; // uncompressed RGB
};

class CStaticVideo : public mavora::Window {
public:
    CStaticVideo();
    ~CStaticVideo() override;

    // Makes the static control as a child of pParent (SS_NOTIFY is added,
    // so a double-click reaches the parent as STN_DBLCLK).
    BOOL Create(std::string_view text, DWORD dwStyle, const CRect& rect, mavora::Window* pParent, UINT nID);

    // The size of the pictures that follow; a change drops the prepared
    // conversion, which is made again for the next picture. Render thread.
    void SetVideoSize(int width, int height);
    // Draws one bottom-up BGR24 picture of the current video size (rows of
    // width * 3 bytes rounded up to 4) into the back buffer and asks for a
    // paint. A picture shorter than `size` says is not drawn. Render thread.
    void DrawVideo(const uint8_t* bits, int size);

    // The surface keeps the picture just drawn for redrawing after a resize:
    // it trades buffers with the caller (who gets the previous picture's
    // buffer back to reuse), so nothing is copied. Render thread.
    void KeepPicture(std::vector<uint8_t>& bits);
    // Forgets the kept picture and blackens the surface (after a stop).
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
    int GetVideoWidth() const { return m_header.width; }
    int GetVideoHeight() const { return m_header.height; }
    // Times a conversion was prepared for a new picture or back-buffer size.
    uint64_t PrepareCount() const { return m_nPrepares.load(); }
    // Pictures drawn into a back buffer.
    uint64_t DrawCount() const { return m_nDraws.load(); }
    bool HasBackBuffer();
    // Where the picture lands in the client area (fit mode), for a client
    // of cw x ch and a picture of w x h.
    static CRect FitRect(int cw, int ch, int w, int h);

    static constexpr int kInitialWidth = 320;
    static constexpr int kInitialHeight = 240;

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
    // Drops the conversion context; guarded by m_lock.
    void FreeScaler();
    // Scales a bottom-up picture of w x h into the back buffer; the caller
    // holds m_lock and has checked the picture's size. False without a
    // back buffer or a conversion.
    bool ScaleLocked(const uint8_t* bits, int w, int h);

    // Render thread once the window exists (written by PreSubclassWindow before).
    VideoPictureHeader m_header;
    std::atomic<bool> m_bFitToControl{true};
    // The handle for the render thread's paint requests; 0 once destroyed.
    std::atomic<HWND> m_hWndPaint{0};

    mavora::Mutex m_lock;
    // Guarded by m_lock:
    mavora::Surface m_backBuffer;
    CRect m_lastClient;
    SwsContext* m_pScaler = nullptr;
    int m_nScalerSrcW = 0, m_nScalerSrcH = 0, m_nScalerDstW = 0, m_nScalerDstH = 0;
    std::vector<mavora::Pixel> m_scratch; // a destination larger than the buffer (no fit)
    std::vector<uint8_t> m_kept;          // the last picture drawn, bottom-up
    int m_nKeptW = 0, m_nKeptH = 0;

    std::atomic<uint64_t> m_nPrepares{0};
    std::atomic<uint64_t> m_nDraws{0};
};
