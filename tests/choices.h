#pragma once
// The pages as the controller sees them, set by hand.
#include <optional>

#include <QString>

#include "orvane/controller.h"

namespace orvane::test {

struct Choices : RecordingChoices {
    QString mode_ = QStringLiteral("video");
    QString target_ = QStringLiteral("monitor");
    std::optional<WindowInfo> window_;
    QString name_;
    QString memo_;
    int saves = 0;
    // Saved to its file on each save when set, as the window saves its record.
    Settings* settings = nullptr;

    QString mode() const override { return mode_; }
    QString target() const override { return target_; }
    std::optional<WindowInfo> window() const override { return window_; }
    QString target_name() const override { return name_; }
    QString memo() const override { return memo_; }
    void save_settings() override
    {
        ++saves;
        if (settings)
            settings->save();
    }
};

}  // namespace orvane::test
