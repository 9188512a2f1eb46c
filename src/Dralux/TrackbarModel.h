// The non-drawing part of the horizontal trackbar behind CSliderCtrlEx:
// range, position, page and line sizes, and the mapping between positions
// and the thumb's place in a client area.
//
// Geometry (our trackbar's own): the thumb is thumbWidth wide and spans the
// client height less 2 pixels at the top; its centre travels along the
// channel, which runs from thumbWidth / 2 to W - thumbWidth / 2, 4 pixels
// high around the middle. At the minimum the thumb touches the left edge,
// at the maximum the right edge.
//
// Threads: the window thread of the slider only.
#pragma once

#include "platform/window/Geometry.h"

namespace mavora {

class TrackbarModel {
public:
    // Default thumb width when the slider has no thumb image.
    static constexpr int kDefaultThumbWidth = 11;

    int Min() const { return m_nMin; }
    int Max() const { return m_nMax; }
    int Pos() const { return m_nPos; }
    int PageSize() const { return m_nPage; }
    int LineSize() const { return m_nLine; }

    // A reversed range is put in order. The position is clamped into it.
    // Return true when anything changed.
    bool SetRange(int minimum, int maximum);
    bool SetPos(int pos);
    // The page size starts as a fifth of the range (at least 1) until set.
    void SetPageSize(int size);
    void SetLineSize(int size) { m_nLine = size > 0 ? size : 1; }

    Rect ChannelRect(const Rect& client, int thumbWidth) const;
    Rect ThumbRect(const Rect& client, int thumbWidth) const;
    // The position whose thumb centre is nearest to x (client coordinates).
    int PosFromX(const Rect& client, int thumbWidth, int x) const;

private:
    int ThumbCentre(const Rect& client, int thumbWidth, int pos) const;

    int m_nMin = 0;
    int m_nMax = 100;
    int m_nPos = 0;
    int m_nPage = 20;
    bool m_bPageSet = false;
    int m_nLine = 1;
};

} // namespace mavora
