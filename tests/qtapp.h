#pragma once
// The application object of a Qt test program, made as the program makes it, and pictures of
// widgets saved for a person to look at.

#include <filesystem>
#include <string>

#include <QApplication>
#include <QImage>
#include <QWidget>

#include "orvane/app.h"
#include "orvane/screen.h"
#include "orvane/shot.h"

namespace orvane::test {

inline QApplication& qt_app()
{
    static int argc = 1;
    static char name[] = "orvane-test";
    static char* argv[] = {name, nullptr};
    // Never destroyed: Qt's own globals may be gone by the time static objects are.
    static QApplication* a = make_app(argc, argv).release();
    return *a;
}

// Saved under the build folder's screenshots; not compared.
inline void save_picture(QWidget& w, const char* name)
{
    const std::string dir = std::string(ORVANE_TEST_OUTPUT) + "/screenshots";
    std::filesystem::create_directories(dir);
    w.grab().save(QString::fromStdString(dir + "/" + name + ".png"));
}

// The whole desktop as the X server shows it now (what a recording copies), saved beside them.
inline void save_desktop(const char* name)
{
    const MonitorList monitors = list_monitors();
    if (monitors.empty())
        return;
    const Rect r = monitors[0].even();
    Frame frame;
    if (!grab(r, frame, false))
        return;
    const std::string dir = std::string(ORVANE_TEST_OUTPUT) + "/screenshots";
    std::filesystem::create_directories(dir);
    QImage(frame.data(), r.width, r.height, r.width * 4, QImage::Format_RGB32)
        .save(QString::fromStdString(dir + "/" + name + ".png"));
}

}  // namespace orvane::test
