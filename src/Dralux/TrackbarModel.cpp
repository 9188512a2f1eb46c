/*
 * Keeps a trackbar's range, position and page size consistent and converts between positions and
 * pixels. SetRange and SetPos both clamp, so the stored position stays inside the range. ThumbRect
 * and PosFromX start from the same channel rectangle, so drawing and hit testing agree for a given
 * client area and thumb width.
 */
#include "TrackbarModel.h"

#include <algorithm>

namespace mavora {

bool TrackbarModel::SetRange(int minimum, int maximum)
{
    if (minimum > maximum)
        std::swap(minimum, maximum);
    const bool changed = minimum != m_nMin || maximum != m_nMax;
    m_nMin = minimum;
    m_nMax = maximum;
    if (!m_bPageSet) {
        // The difference is taken in 64 bits because two int limits can lie further apart than an
        // int holds. A range of 0 to 100 gives a page of 20; 0 to 3 gives 0, raised to 1.
        const long long span = static_cast<long long>(m_nMax) - m_nMin;
        m_nPage = static_cast<int>(std::max(span / 5, 1LL));
    }
    const int clamped = std::clamp(m_nPos, m_nMin, m_nMax);
    const bool moved = clamped != m_nPos;
    m_nPos = clamped;
    return changed || moved;
}

bool TrackbarModel::SetPos(int pos)
{
    const int clamped = std::clamp(pos, m_nMin, m_nMax);
    if (clamped == m_nPos)
        return false;
    m_nPos = clamped;
    return true;
}

void TrackbarModel::SetPageSize(int size)
{
    m_nPage = size > 0 ? size : 1;
    m_bPageSet = true;
}

int TrackbarModel::ThumbCentre(const Rect& client, int thumbWidth, int pos) const
{
    const Rect channel = ChannelRect(client, thumbWidth);
    const long long span = static_cast<long long>(m_nMax) - m_nMin;
    if (span <= 0)
        return channel.left;
    // With a client 111 wide and a thumb of 11, the channel runs from 5 to 105, so position 50 of
    // 0 to 100 lands at 55.
    return channel.left + static_cast<int>((static_cast<long long>(pos) - m_nMin) * channel.Width() / span);
}

Rect TrackbarModel::ChannelRect(const Rect& client, int thumbWidth) const
{
    const int half = thumbWidth / 2;
    const int mid = (client.top + client.bottom) / 2;
    const int left = client.left + half;
    // The right side gives up the larger half of an odd width, 6 of 11, and never falls left of
    // the channel's start, so a client narrower than the thumb yields width 0.
    const int right = std::max(client.right - (thumbWidth - half), left);
    return Rect(left, mid - 2, right, mid + 2);
}

Rect TrackbarModel::ThumbRect(const Rect& client, int thumbWidth) const
{
    const int left = ThumbCentre(client, thumbWidth, m_nPos) - thumbWidth / 2;
    return Rect(left, client.top + 2, left + thumbWidth, client.bottom);
}

int TrackbarModel::PosFromX(const Rect& client, int thumbWidth, int x) const
{
    const Rect channel = ChannelRect(client, thumbWidth);
    const long long span = static_cast<long long>(m_nMax) - m_nMin;
    if (span <= 0 || channel.Width() <= 0)
        return m_nMin;
    // An x outside the channel counts as its nearer end. With a width of 100 and a range of 0 to
    // 10, offset 24 gives 290 / 100 = 2 and offset 26 gives 310 / 100 = 3.
    const long long offset = std::clamp(x - channel.left, 0, channel.Width());
    // Rounded to the nearest position.
    return m_nMin + static_cast<int>((offset * span + channel.Width() / 2) / channel.Width());
}

} // namespace mavora
