// Runs the Windows capture, monitor and pointer code on its own, so that tests can start it under
// wine and compare with what X shows. Qt-free.
//   capture_probe monitors            one "L T W H" line per entry
//   capture_probe grab L T W H FILE   writes the BGRA pixels of the rectangle to FILE
//   capture_probe inplace L T W H FILE  the same through two in-place grabs (the second is written)
//   capture_probe pos                 "X Y", or "none"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "orvane/cursor.h"
#include "orvane/screencap.h"

using namespace orvane;

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    const std::string cmd = argv[1];
    if (cmd == "pos") {
        auto p = position();
        if (p)
            std::printf("%d %d\n", p->x, p->y);
        else
            std::printf("none\n");
        return 0;
    }
    auto opened = ScreenCapture::open();
    if (!opened) {
        std::fprintf(stderr, "open: %s\n", opened.error().c_str());
        return 1;
    }
    std::unique_ptr<ScreenCapture> cap = std::move(opened.value());
    if (cmd == "monitors") {
        for (const Rect& r : cap->monitors())
            std::printf("%d %d %d %d\n", r.left, r.top, r.width, r.height);
        return 0;
    }
    if (cmd == "grab" && argc == 7) {
        Rect r{std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5])};
        std::vector<std::uint8_t> pixels(r.frame_bytes());
        if (Status s = cap->grab(r, pixels.data()); !s) {
            std::fprintf(stderr, "grab: %s\n", s.error().c_str());
            return 1;
        }
        std::FILE* f = std::fopen(argv[6], "wb");
        if (!f || std::fwrite(pixels.data(), 1, pixels.size(), f) != pixels.size())
            return 1;
        std::fclose(f);
        return 0;
    }
    if (cmd == "inplace" && argc == 7) {
        Rect r{std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5])};
        const StatusOr<std::uint8_t*> first = cap->grab_in_place(r);
        const StatusOr<std::uint8_t*> got = first ? cap->grab_in_place(r) : first;
        if (!got) {
            std::fprintf(stderr, "grab_in_place: %s\n", got.error().c_str());
            return 1;
        }
        std::uint8_t* second = got.value();
        if (first.value() == second) {
            std::fprintf(stderr, "grab_in_place: the buffers do not take turns\n");
            return 1;
        }
        std::FILE* f = std::fopen(argv[6], "wb");
        if (!f || std::fwrite(second, 1, r.frame_bytes(), f) != r.frame_bytes())
            return 1;
        std::fclose(f);
        return 0;
    }
    return 2;
}
