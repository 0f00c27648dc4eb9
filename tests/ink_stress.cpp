// Edits the drawing on one thread while others read it the way the frame writer and the side
// file do, and edits selections while strokes come and go. The test command runs it under
// ThreadSanitizer, and under AddressSanitizer with the library's bounds checks: an unguarded
// access, or an edit past the end of the list, fails the run.

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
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
                ink.change_all([&](std::vector<Stroke>& strokes) {
                    if (!strokes.empty()) {
                        strokes.back().pts.push_back({70.0 + i % 30, 90.0, 0.6, t});
                        strokes.back().end = t;
                    }
                });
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

#if ORVANE_STRESS_BY_POSITION
// The shape the model's selection operations replaced: positions checked under one hold of the
// lock and edited under the next. Built with this on, the test below must fail.
struct ByPosition {
    InkState& ink;
    std::vector<std::size_t> at;

    void pick(const std::vector<std::uint64_t>& ids)
    {
        const std::vector<Stroke> strokes = ink.snapshot().second;
        at.clear();
        for (std::size_t i = 0; i < strokes.size(); ++i)
            if (std::find(ids.begin(), ids.end(), strokes[i].id) != ids.end())
                at.push_back(i);
    }
    bool stands()
    {
        const std::size_t n = ink.snapshot().second.size();
        return std::all_of(at.begin(), at.end(), [&](std::size_t i) { return i < n; });
    }
    template <typename Change>
    bool each(const std::vector<std::uint64_t>& ids, Change change)
    {
        pick(ids);
        if (at.empty() || !stands())
            return false;
        std::this_thread::yield();
        ink.change_all([&](std::vector<Stroke>& strokes) {
            for (std::size_t i : at)
                change(strokes[i]);
        });
        return true;
    }
    bool recolor(const std::vector<std::uint64_t>& ids, const std::string& color)
    {
        return each(ids, [&](Stroke& s) { s.color = color; });
    }
    bool move_strokes(const std::vector<std::uint64_t>& ids, double dx, double dy)
    {
        return each(ids, [&](Stroke& s) {
            for (InkPoint& p : s.pts)
                p.x += dx, p.y += dy;
        });
    }
};
#endif

// The interface recolours, moves, copies and deletes a selection while the video thread expires
// lasers and faded strokes around it: every edit must land on the strokes selected, whatever
// positions they have moved to meanwhile.
// The video thread's side: lasers and fading strokes drawn and expiring, left of x = 500, some
// before the interface's strokes in the list, so that expiring them moves those. Until it goes.
class Churn {
public:
    explicit Churn(InkState& ink) : ink_(ink)
    {
        for (int i = 0; i < 200; ++i) {
            Stroke s = make_stroke(i, 0);
            s.end = i * 0.02;
            ink_.add(std::move(s));
        }
        thread_ = std::thread([this] {
            double t = 0.0;
            for (int i = 0; !done_; ++i, t += 0.05) {
                Stroke s = make_stroke(i, t);
                s.tool = i % 2 ? "laser" : "pen";
                s.end = t;
                ink_.add(std::move(s));
                ink_.expire(t);
            }
        });
    }
    ~Churn()
    {
        done_ = true;
        thread_.join();
    }

private:
    InkState& ink_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

TEST(InkStress, SelectionEditsHitTheirStrokesWhileOthersExpire)
{
    InkState ink(1);
    Churn churn(ink);

    // The interface: strokes of its own right of x = 1000, each known by its tag.
    auto own = [&](int tag, double y) {
        Stroke s;
        s.text = "own-" + std::to_string(tag);
        s.pts = {{1000, y, 0.5, 0}, {1100, y + 10, 0.5, 0}};
        return ink.add(std::move(s));
    };
    auto theirs = [](double x, double) { return x > 900; };
    std::map<std::uint64_t, double> x_of;  // where each own stroke's first point must be
    for (int k = 0; k < 6; ++k)
        x_of[own(k, 100.0 * k)] = 1000;
    auto mine = [&]() {
        std::vector<Stroke> list = ink.snapshot().second;
        std::erase_if(list, [](const Stroke& s) { return s.text.empty(); });
        return list;
    };
#if ORVANE_STRESS_BY_POSITION
    ByPosition sel{ink, {}};
#else
    InkState& sel = ink;
#endif
    int hits = 0;
    for (int round = 0; round < 3000; ++round) {
        std::vector<std::uint64_t> ids = ink.select(theirs);
        ASSERT_EQ(ids.size(), x_of.size()) << "the selection finds the interface's own strokes only";
        // Half of them, so that an edit by stale positions shows on the wrong ones.
        ids.resize(ids.size() / 2);
        char color[8];
        std::snprintf(color, sizeof color, "#%06x", round);
        if (sel.recolor(ids, color)) {
            ++hits;
            for (const Stroke& s : ink.snapshot().second) {
                const bool chosen = std::find(ids.begin(), ids.end(), s.id) != ids.end();
                ASSERT_EQ(s.color == color, chosen) << "recolour hit stroke " << s.id << " (" << s.tool << ")";
            }
        }
        if (sel.move_strokes(ids, 1, 0))
            for (std::uint64_t id : ids)
                x_of[id] += 1;
        for (const Stroke& s : mine())
            ASSERT_EQ(s.pts.front().x, x_of.at(s.id)) << "a move hit another stroke or missed its own";
        if (round % 10 == 9) {
            // Copies land beside their originals; the originals then go.
            const std::size_t before = mine().size();
            ASSERT_TRUE(ink.copy(ids, 20, 20));
            ASSERT_EQ(mine().size(), before + ids.size());
            ASSERT_TRUE(ink.remove(ids));
            ASSERT_EQ(mine().size(), before);
            x_of.clear();
            for (const Stroke& s : mine())
                x_of[s.id] = s.pts.front().x;
        }
    }
    EXPECT_GT(hits, 0);
}

}  // namespace
}  // namespace orvane
