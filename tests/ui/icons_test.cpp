// The action icons as the dialogs load them from the module's resources: every one loads
// at 16 x 16 and keeps its alpha (opaque glyph, clear background, soft slanted edges).
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ui/actionicons.h"

namespace {
struct TIconPixels {
    bool loaded = false;
    int width = 0, height = 0;
    std::vector<uint32_t> bgra;  // top row first
};

TIconPixels ReadIcon(int id) {
    TIconPixels out;
    const HICON icon = static_cast<HICON>(
        ::LoadImageA(::GetModuleHandleA(nullptr), MAKEINTRESOURCEA(id), IMAGE_ICON, 16, 16, 0));
    if (!icon) return out;
    ICONINFO info{};
    if (::GetIconInfo(icon, &info)) {
        BITMAP bitmap{};
        ::GetObjectA(info.hbmColor, sizeof bitmap, &bitmap);
        out.width = bitmap.bmWidth;
        out.height = bitmap.bmHeight;
        BITMAPINFO format{};
        format.bmiHeader = {sizeof(BITMAPINFOHEADER), bitmap.bmWidth, -bitmap.bmHeight, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
        out.bgra.resize(static_cast<size_t>(bitmap.bmWidth) * static_cast<size_t>(bitmap.bmHeight));
        const HDC screen = ::GetDC(nullptr);
        out.loaded = ::GetDIBits(screen, info.hbmColor, 0, static_cast<UINT>(bitmap.bmHeight), out.bgra.data(), &format,
                                 DIB_RGB_COLORS) == bitmap.bmHeight;
        ::ReleaseDC(nullptr, screen);
        ::DeleteObject(info.hbmColor);
        ::DeleteObject(info.hbmMask);
    }
    ::DestroyIcon(icon);
    return out;
}

TEST(ActionIcons, EachLoadsAt16By16WithItsAlpha) {
    int softInAll = 0;  // the shapes on the pixel grid (Pause, Full Screen) have none
    for (int code = 1; code <= IDI_ACTION_COUNT; ++code) {
        const TIconPixels icon = ReadIcon(IDI_ACTION_FIRST + code - 1);
        ASSERT_TRUE(icon.loaded) << "action " << code;
        EXPECT_EQ(icon.width, 16) << "action " << code;
        EXPECT_EQ(icon.height, 16) << "action " << code;
        int opaque = 0, clear = 0, soft = 0;
        for (const uint32_t pixel : icon.bgra) {
            const uint32_t alpha = pixel >> 24;
            (alpha == 255 ? opaque : alpha == 0 ? clear : soft)++;
        }
        EXPECT_GT(opaque, 0) << "action " << code;
        EXPECT_GT(clear, 0) << "action " << code;
        softInAll += soft;
    }
    EXPECT_GT(softInAll, 0);
}

// Play/Pause's first bar covers x 9 .. 11 from y 3 to 13: the glyph's slate blue there, at
// the height of row 8 of its top-to-bottom gradient.
TEST(ActionIcons, TheGlyphHasItsDrawnColour) {
    const TIconPixels icon = ReadIcon(IDI_ACTION_FIRST);
    ASSERT_TRUE(icon.loaded);
    const uint32_t pixel = icon.bgra[8 * 16 + 10];
    const int b = pixel & 0xFF, g = (pixel >> 8) & 0xFF, r = (pixel >> 16) & 0xFF, a = pixel >> 24;
    EXPECT_EQ(a, 255);
    EXPECT_LE(std::abs(r - 51), 2) << r;
    EXPECT_LE(std::abs(g - 78), 2) << g;
    EXPECT_LE(std::abs(b - 116), 2) << b;
}
}  // namespace
