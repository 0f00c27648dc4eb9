// Makes the files a desktop shows of the program, at build time: the icon the program draws in
// code at the theme's sizes, and a picture of the main window for the software centre.
//   orvane-assets OUTDIR   ->  OUTDIR/icons/NxN/apps/ID.png, OUTDIR/screenshot.png
#include <cstdio>
#include <cstdlib>

#include <QDir>
#include <QPixmap>
#include <QTemporaryDir>

#include "orvane/app.h"
#include "orvane/mainwindow.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: orvane-assets OUTDIR ID\n");
        return 2;
    }
    // Drawn off any screen, from the settings a first start has.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    if (!home.isValid())
        return 1;
    qputenv("HOME", home.path().toUtf8());
    std::unique_ptr<QApplication> app = orvane::make_app(argc, argv);
    const QDir out(QString::fromLocal8Bit(argv[1]));
    const QString id = QString::fromLocal8Bit(argv[2]);
    for (int size : {16, 24, 32, 48, 64, 128, 256, 512}) {
        const QString dir = QStringLiteral("icons/%1x%1/apps").arg(size);
        if (!out.mkpath(dir) || !orvane::draw_icon(size).save(out.filePath(dir + "/" + id + ".png"))) {
            std::fprintf(stderr, "orvane-assets: cannot write the %dx%d icon\n", size, size);
            return 1;
        }
    }
    orvane::MainWindow window;
    window.resize(1440, 900);
    window.show();
    QApplication::processEvents();
    if (!window.grab().save(out.filePath(QStringLiteral("screenshot.png")))) {
        std::fprintf(stderr, "orvane-assets: cannot write the screenshot\n");
        return 1;
    }
    return 0;
}
