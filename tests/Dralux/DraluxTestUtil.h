// Shared pieces of the control library's tests: solid skin images written
// into a temporary folder, and painting a window tree into memory.
#pragma once

#include "../Quorvel/QuorvelTestImages.h"
#include "TestSupport.h"
#include "platform/ui/Canvas.h"
#include "platform/ui/WindowPainter.h"

#include <string>
#include <vector>

namespace dtest {

// A w x h PNG of one colour (0xAARRGGBB, straight alpha) in dir; its path.
inline std::string Solid(const mavora::test::TempDir& dir, const std::string& name, int w, int h, uint32_t argb)
{
    return dir.WriteFile(name, qtest::EncodePng(w, h, std::vector<uint32_t>(size_t(w) * h, argb)));
}

// The opaque canvas pixel of an opaque 0xAARRGGBB colour.
constexpr mavora::Pixel Opaque(uint32_t argb) { return 0xFF000000u | argb; }

} // namespace dtest
