#pragma once
// The application object of a Qt test program, made as the program makes it, and pictures of
// widgets saved for a person to look at.

#include <filesystem>
#include <string>

#include <QApplication>
#include <QWidget>

#include "orvane/app.h"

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

}  // namespace orvane::test
