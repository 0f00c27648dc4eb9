// orvane-animate: desktop-like content on an X screen for capture benchmarks, until killed.
//   orvane-animate [motion]  a still, detailed background with a few moving windows and a
//                            changing strip, at 30 updates a second
//   orvane-animate static    a window of text that stays as it is
//   orvane-animate typing    the same window, where a line of text grows four times a second

#include <xcb/xcb.h>

#include <chrono>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

// Glyph shapes of 8 × 8 pixels, the last one blank.
const std::uint8_t kGlyphs[6][8] = {{0x3C, 0x42, 0x42, 0x7E, 0x42, 0x42, 0x42, 0},
                                    {0x7C, 0x42, 0x7C, 0x42, 0x42, 0x7C, 0, 0},
                                    {0x3C, 0x40, 0x40, 0x40, 0x40, 0x3C, 0, 0},
                                    {0x42, 0x42, 0x42, 0x42, 0x24, 0x18, 0, 0},
                                    {0x7E, 0x08, 0x08, 0x08, 0x08, 0x08, 0, 0},
                                    {0, 0, 0, 0, 0, 0, 0, 0}};

// A window over the whole screen, not the root: a compositing manager shows windows only.
class Canvas {
public:
    // False when no X server answers.
    bool open()
    {
        c_ = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(c_))
            return false;
        s_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        W = s_->width_in_pixels;
        H = s_->height_in_pixels;
        win_ = xcb_generate_id(c_);
        const std::uint32_t values[] = {1};
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, win_, s_->root, 0, 0, static_cast<std::uint16_t>(W),
                          static_cast<std::uint16_t>(H), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, s_->root_visual,
                          XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(c_, win_);
        gc_ = xcb_generate_id(c_);
        xcb_create_gc(c_, gc_, win_, 0, nullptr);
        make_background();
        restore(0, 0, W, H);
        xcb_flush(c_);
        return true;
    }
    ~Canvas() { xcb_disconnect(c_); }

    // The page's own pixels back over the rectangle.
    void restore(int x, int y, int w, int h)
    {
        x = std::max(0, x);
        y = std::max(0, y);
        w = std::min(w, W - x);
        h = std::min(h, H - y);
        if (w <= 0 || h <= 0)
            return;
        std::vector<std::uint32_t> part(static_cast<std::size_t>(w) * h);
        for (int yy = 0; yy < h; ++yy)
            std::copy_n(&background_[static_cast<std::size_t>(y + yy) * W + x], w, &part[static_cast<std::size_t>(yy) * w]);
        // Big requests go in bands that fit the X request size.
        const int band = std::max(1, 60000 / w);
        for (int yy = 0; yy < h; yy += band) {
            const int bh = std::min(band, h - yy);
            put(x, y + yy, w, bh, &part[static_cast<std::size_t>(yy) * w]);
        }
    }

    void fill(int x, int y, int w, int h, std::uint32_t colour)
    {
        xcb_change_gc(c_, gc_, XCB_GC_FOREGROUND, &colour);
        xcb_rectangle_t r{static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), static_cast<std::uint16_t>(w),
                          static_cast<std::uint16_t>(h)};
        xcb_poly_fill_rectangle(c_, win_, gc_, 1, &r);
    }

    void put(int x, int y, int w, int h, const std::uint32_t* pixels)
    {
        xcb_put_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, win_, gc_, static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h),
                      static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), 0, s_->root_depth,
                      static_cast<std::uint32_t>(w * h * 4), reinterpret_cast<const std::uint8_t*>(pixels));
    }

    // False once the server has gone.
    bool flush()
    {
        xcb_flush(c_);
        return !xcb_connection_has_error(c_);
    }

    std::uint32_t rnd() { return seed_ = seed_ * 1664525u + 1013904223u; }

    int W = 0, H = 0;

private:
    // Lines of "text" made of a few glyph shapes, like a page or a code editor.
    void make_background()
    {
        background_.assign(static_cast<std::size_t>(W) * H, 0);
        for (int line = 0; line * 18 < H; ++line) {
            const int indent = static_cast<int>(rnd() % 6) * 16;
            const int length = W / 2 + static_cast<int>(rnd() % static_cast<std::uint32_t>(W / 2));
            for (int col = 0; indent + col * 8 < length; ++col) {
                const int g = static_cast<int>(rnd() % 7) % 6;
                for (int gy = 0; gy < 8 && line * 18 + 5 + gy < H; ++gy)
                    for (int gx = 0; gx < 8 && indent + col * 8 + gx < W; ++gx)
                        if (kGlyphs[g][gy] & (0x80 >> gx))
                            background_[static_cast<std::size_t>(line * 18 + 5 + gy) * W + indent + col * 8 + gx] = 0x202020;
            }
        }
        for (auto& p : background_)
            if (p == 0)
                p = 0xF4F4F4;
    }

    xcb_connection_t* c_ = nullptr;
    xcb_screen_t* s_ = nullptr;
    xcb_window_t win_ = 0;
    xcb_gcontext_t gc_ = 0;
    std::vector<std::uint32_t> background_;
    std::uint32_t seed_ = 12345;
};

// An editor's window over the page: a title bar and a white sheet, whose text the background
// already holds; when typing, one glyph after the other, a new line below when it is full.
int run_editor(Canvas& canvas, bool typing)
{
    const int W = canvas.W, H = canvas.H;
    const int wx = W / 8, wy = H / 8, ww = W * 3 / 4, wh = H * 3 / 4;
    canvas.fill(wx, wy, ww, 24, 0x202a40);
    canvas.restore(wx, wy + 24, ww, wh - 24);
    canvas.flush();
    for (int col = 0, line = 0;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        if (!canvas.flush())
            return 0;
        if (!typing)
            continue;
        const int x = wx + 16 + col * 8, y = wy + 40 + line * 18;
        const int g = static_cast<int>(canvas.rnd() % 5);
        std::uint32_t px[64];
        for (int gy = 0; gy < 8; ++gy)
            for (int gx = 0; gx < 8; ++gx)
                px[gy * 8 + gx] = kGlyphs[g][gy] & (0x80 >> gx) ? 0x101010 : 0xFFFFFF;
        canvas.fill(x, y - 4, 8, 16, 0xFFFFFF);
        canvas.put(x, y, 8, 8, px);
        canvas.flush();
        if (++col * 8 + 32 > ww) {
            col = 0;
            if ((++line + 3) * 18 > wh)
                line = 0;
        }
    }
}

// A few windows moving over the page and a strip that changes every frame, 30 times a second.
int run_motion(Canvas& canvas)
{
    struct Box {
        int x, y, w, h, dx, dy;
        std::uint32_t colour;
    };
    std::vector<Box> boxes = {{100, 100, 420, 300, 7, 3, 0x3366CC}, {900, 500, 300, 200, -5, 4, 0xCC6633},
                              {1500, 200, 500, 360, 4, -6, 0x33AA55}};
    auto next = std::chrono::steady_clock::now();
    for (long frame = 0;; ++frame) {
        for (auto& b : boxes) {
            canvas.restore(b.x, b.y, b.w, b.h);
            b.x += b.dx;
            b.y += b.dy;
            if (b.x < 0 || b.x + b.w > canvas.W)
                b.dx = -b.dx;
            if (b.y < 0 || b.y + b.h > canvas.H)
                b.dy = -b.dy;
            canvas.fill(b.x, b.y, b.w, b.h, b.colour);
            canvas.fill(b.x, b.y, b.w, 24, 0x202a40);  // title bar
        }
        // Like a clock or a progress display.
        for (int i = 0; i < 40; ++i)
            canvas.fill(20 + i * 12, canvas.H - 40, 10, 20, (frame + i) % 7 ? 0x555555 : 0xDD2222);
        canvas.flush();
        next += std::chrono::milliseconds(33);
        std::this_thread::sleep_until(next);
        if (!canvas.flush())
            return 0;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string scene = argc > 1 ? argv[1] : "motion";
    if (scene != "motion" && scene != "static" && scene != "typing") {
        std::fprintf(stderr, "orvane-animate: the scene is motion, static or typing, not %s\n", scene.c_str());
        return 2;
    }
    Canvas canvas;
    if (!canvas.open()) {
        std::fprintf(stderr, "orvane-animate: no X server\n");
        return 1;
    }
    return scene == "motion" ? run_motion(canvas) : run_editor(canvas, scene == "typing");
}
