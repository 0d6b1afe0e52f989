// The one fitting rule of the system, and the drag of a picture in a view.
#include <algorithm>

#include "lumbra.h"

// Compares the height-to-width ratios: content flatter than the container takes its full width,
// other content its full height, and the remaining side is cut to a whole number and centred. For
// 400 x 200 in 300 x 300 the ratios are 0.5 and 1, so the result is 300 x 150 at (0, 75).
LUMBRA_API int32_t GetCenterPosition(int32_t containerWidth, int32_t containerHeight, int32_t contentWidth,
                                     int32_t contentHeight, int32_t* x, int32_t* y, int32_t* width,
                                     int32_t* height) {
    const int32_t cw = containerWidth, ch = containerHeight;
    if (cw <= 0 || ch <= 0 || contentWidth <= 0 || contentHeight <= 0) return 0;
    if (!x || !y || !width || !height) return 0;
    // The ratios are rounded to single precision on purpose: the printed
    // pixels depend on it (600 x 800 into 600 x 800 comes out 599 wide).
    const float r = static_cast<float>(static_cast<double>(contentHeight) / static_cast<double>(contentWidth));
    const float q = static_cast<float>(static_cast<double>(static_cast<float>(ch)) /
                                       static_cast<double>(static_cast<float>(cw)));
    int32_t w, h;
    // Equal ratios take the else branch. With 600 x 800 in both, 4/3 rounds up to about 1.33333337
    // in single precision, and 800 divided by that falls just below 600 and is cut to 599.
    if (r < q) {
        w = cw;
        h = static_cast<int32_t>(static_cast<double>(cw) * static_cast<double>(r));
    } else {
        h = ch;
        w = static_cast<int32_t>(static_cast<double>(ch) / static_cast<double>(r));
    }
    *x = cw / 2 - w / 2;
    *y = ch / 2 - h / 2;
    *width = w;
    *height = h;
    return 1;
}

namespace {

// One axis of the drag: a picture smaller than the view stops at its edges,
// a larger one keeps covering the view.
void MoveAxis(int32_t view, int32_t lo, int32_t hi, int32_t delta, int32_t& newLo, int32_t& newHi) {
    // 64 bits, so that adding the drag to an edge cannot overflow before the limit is applied.
    const int64_t size = int64_t(hi) - lo;
    int64_t a, b;
    // In a view of 100, a picture at 10 to 40 dragged by 80 stops at 70 to 100. One exactly as
    // large as the view takes the other branches and stays at 0.
    if (size < view) {
        if (delta >= 0) {
            b = std::min<int64_t>(int64_t(hi) + delta, view);
            a = b - size;
        } else {
            a = std::max<int64_t>(int64_t(lo) + delta, 0);
            b = a + size;
        }
    } else if (delta >= 0) {
        // The leading edge may not pass 0, or a gap would open: in a view of 100, -50 to 150
        // dragged by 80 becomes 0 to 200.
        a = std::min<int64_t>(int64_t(lo) + delta, 0);
        b = a + size;
    } else {
        b = std::max<int64_t>(int64_t(hi) + delta, view);
        a = b - size;
    }
    // Both values fit 32 bits because the caller has checked the picture's size and its starting
    // position.
    newLo = int32_t(a);
    newHi = int32_t(b);
}

// Accepts the positions MoveAxis can produce, so a moved rectangle passes this check when the next
// drag starts from it.
bool SitsOnAxis(int32_t view, int32_t lo, int32_t hi) {
    const int64_t size = int64_t(hi) - lo;
    return size < view ? lo >= 0 && hi <= view : lo <= 0 && hi >= view;
}

}  // namespace

// Drags the picture from (x1, y1) to (x2, y2) and reports its new place and the part still seen,
// in view and in picture coordinates. The outputs are written only after every check has passed.
// With a view 100 wide and a picture at -50 to 150, a drag by -60 gives -100 to 100; the view
// shows 0 to 100, which is 100 to 200 in the picture.
LUMBRA_API int32_t GetMovingImageRect(int32_t guard1, int32_t guard2, int32_t viewWidth, int32_t viewHeight,
                                      int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t x1,
                                      int32_t y1, int32_t x2, int32_t y2, vx::Rect* moved, vx::Rect* visibleInView,
                                      vx::Rect* visibleInPicture) {
    const int32_t W = viewWidth, H = viewHeight;
    if (guard1 != 0 || guard2 != 0 || W <= 0 || H <= 0 || left >= right || top >= bottom) return 0;
    if (!moved || !visibleInView || !visibleInPicture) return 0;
    if (int64_t(right) - left > INT32_MAX || int64_t(bottom) - top > INT32_MAX) return 0;
    // Both points must lie in the view and in the picture before its move, right and bottom edges
    // excluded. This also keeps the differences x2 - x1 and y2 - y1 from overflowing.
    for (auto [px, py] : {std::pair{x1, y1}, std::pair{x2, y2}}) {
        if (px < 0 || px >= W || py < 0 || py >= H) return 0;
        if (px < left || px >= right || py < top || py >= bottom) return 0;
    }
    if (!SitsOnAxis(W, left, right) || !SitsOnAxis(H, top, bottom)) return 0;

    vx::Rect m;
    MoveAxis(W, left, right, x2 - x1, m.left, m.right);
    MoveAxis(H, top, bottom, y2 - y1, m.top, m.bottom);
    const int32_t pw = right - left, ph = bottom - top;
    *moved = m;
    *visibleInView = {std::max(m.left, 0), std::max(m.top, 0), std::min(m.right, W), std::min(m.bottom, H)};
    *visibleInPicture = {std::max(-m.left, 0), std::max(-m.top, 0),
                         int32_t(std::min<int64_t>(pw, int64_t(W) - m.left)),
                         int32_t(std::min<int64_t>(ph, int64_t(H) - m.top))};
    return 1;
}
