#pragma once
// The application object and the program's look: names, the palette, the style sheet, the icon.

#include <memory>

#include <QApplication>
#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

namespace orvane {

inline constexpr const char* VERSION = "1.0.2.0";
inline constexpr const char* APP_NAME = "Orvane";
// "{APP_NAME} v{VERSION}": tray tooltip, balloons and message boxes.
inline constexpr const char* APP_TITLE = "Orvane v1.0.2.0";

// The named interface colours every window shares.
struct Palette {
    QColor bg{"#181a1f"};
    QColor panel{"#202329"};
    QColor panel2{"#262a31"};
    QColor line{"#30343b"};
    QColor ink{"#e8eaed"};
    QColor ink_soft{"#8b929e"};
    QColor ink_faint{"#5c636e"};
    QColor rec{"#ff4b43"};
    QColor rec_dark{"#d93a33"};
    QColor ok{"#4cc38a"};
    QColor warn{"#f0b429"};
    QColor sel{"#e8eaed"};
    QColor blue{"#3d8bff"};
};
const Palette& PALETTE();

// The application-wide style sheet, built from PALETTE.
const QString& QSS();

// Named, styled, with its icon; closing the last window does not quit (the main window decides).
std::unique_ptr<QApplication> make_app(int& argc, char** argv);

// A red disc with a white outline and, idle, a white dot or, recording, a white stop square.
QPixmap draw_icon(int size, bool recording = false);
QIcon app_icon(bool recording = false);

// Folder of the program's resources ("resources" beside the executable, or inside the package).
QString resource_dir();

}  // namespace orvane
