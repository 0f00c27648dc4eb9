#include <QApplication>

#include "orvane/mainwindow.h"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    orvane::MainWindow window;
    window.show();
    return app.exec();
}
