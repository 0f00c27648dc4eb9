// Edits the drawing on one thread while others read it the way the frame writer and the side
// file do. Built with ThreadSanitizer: any unguarded access fails the run.

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "orvane/ink.h"

namespace orvane {
namespace {

Stroke make_stroke(int i, double t)
{
    static const char* const tools[] = {"pen", "hi", "laser", "rule", "shape"};
    Stroke s;
    s.tool = tools[i % 5];
    s.w = 2 + i % 7;
    s.style = i % 2 ? "dotted" : "solid";
    s.pts = {{10.0 + i % 50, 20.0, 0.5, t}, {60.0 + i % 50, 80.0, 0.7, t + 0.01}};
    return s;
}

TEST(InkStress, EditingWhileTheWriterReadsFindsNoRace)
{
    InkState ink(1);
    std::atomic<bool> done{false};
    std::atomic<double> now{0.0};

    // The interface: every kind of edit, including points added to the open stroke in place.
    std::thread editor([&] {
        for (int i = 0; i < 4000; ++i) {
            const double t = i * 0.001;
            now = t;
            switch (i % 8) {
            case 0:
            case 1:
                ink.add(make_stroke(i, t));
                break;
            case 2: {
                {
                    std::lock_guard guard(ink.lock);
                    if (!ink.strokes.empty()) {
                        ink.strokes.back().pts.push_back({70.0 + i % 30, 90.0, 0.6, t});
                        ink.strokes.back().end = t;
                    }
                    ink.bump();
                }
                ink.touch();
                break;
            }
            case 3:
                ink.erase_at(40.0 + i % 40, 50.0, 6.0, i % 16 == 3 ? "precise" : "stroke", i % 24 == 3);
                break;
            case 4:
                ink.undo();
                break;
            case 5:
                ink.redo_one();
                break;
            case 6:
                if (i % 400 == 6)
                    ink.clear();
                break;
            default:
                ink.add(make_stroke(i + 1, t));
            }
        }
        done = true;
    });

    // The frame writer: looks at the version without the lock, copies only when it moved.
    long long seen_writer = -1;
    int copies = 0;
    std::thread writer([&] {
        long long last = -1;
        while (!done) {
            const long long v = ink.version();
            EXPECT_GE(v, last);
            if (v != last) {
                auto [version, strokes] = ink.snapshot();
                EXPECT_GE(version, v);
                for (const Stroke& s : strokes)
                    EXPECT_FALSE(s.pts.empty());
                last = version;
                ++copies;
            }
            ink.expire(now.load() + 5.0);
            (void)ink.animated();
        }
        seen_writer = last;
    });

    // The side file, written while the others run.
    std::thread saver([&] {
        while (!done)
            EXPECT_FALSE(ink.to_json(0.0, "v.mp4").empty());
    });

    editor.join();
    writer.join();
    saver.join();
    EXPECT_GT(copies, 0);
    EXPECT_LE(seen_writer, ink.version());
}

}  // namespace
}  // namespace orvane
