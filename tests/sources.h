#pragma once
// Frame sources with a misbehaviour switched on, for the writer and session tests.

#include <algorithm>
#include <atomic>
#include <functional>

#include "orvane/clock.h"
#include "orvane/screen.h"

namespace orvane::test {

// A FakeSource that can stall, fail, or never deliver.
class ScriptedSource : public FakeSource {
public:
    struct Script {
        int stall_at = -1;          // grab number (from 1) that blocks
        double stall_seconds = 0;   // for this long
        int fail_from = -1;         // grabs from this number on fail
        int fail_until = 1 << 30;   // ... up to this one
        bool waits = false;         // offers wait_first
        bool first_arrives = true;  // what wait_first answers
        double first_after = 0.0;   // ... once this long has passed since open
        std::string error_text = "";  // the failure it reports, when not ""
    };
    ScriptedSource(Rect r, Script s) : FakeSource(r), script_(s) {}

    Status grab(std::uint8_t* dst) override
    {
        int n = ++grabs;
        if (n == script_.stall_at)
            sleep_seconds(script_.stall_seconds);
        if (script_.fail_from > 0 && n >= script_.fail_from && n <= script_.fail_until)
            return Status::fail("grab " + std::to_string(n) + " failed");
        return FakeSource::grab(dst);
    }
    bool has_wait_first() const override { return script_.waits; }
    Status open() override
    {
        opened_at_ = mono_now();
        return FakeSource::open();
    }
    bool wait_first(double timeout) override
    {
        const double ready_at = opened_at_ + script_.first_after;
        sleep_seconds(std::min(timeout, ready_at - mono_now()));
        return script_.first_arrives && mono_now() >= ready_at;
    }
    Status status() const override
    {
        return script_.error_text.empty() ? Status{} : Status::fail(script_.error_text);
    }

    std::atomic<int> grabs{0};

private:
    Script script_;
    double opened_at_ = 0.0;
};

}  // namespace orvane::test
