// The kit's tests draw under Qt's offscreen platform, the same pixels on every machine, at twice the
// pixel density so the pictures they write are as sharp as on a HiDPI screen. This runs before main
// creates the application.
#include <cstdlib>

namespace {
const bool offscreen = [] {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("QT_SCALE_FACTOR", "2", 1);
    return true;
}();
} // namespace
