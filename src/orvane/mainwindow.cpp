#include "orvane/mainwindow.h"

#include <QLabel>

namespace orvane {

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("Orvane"));
    auto* label = new QLabel(QStringLiteral("Orvane"), this);
    label->setAlignment(Qt::AlignCenter);
    setCentralWidget(label);
    resize(640, 420);
}

}  // namespace orvane
