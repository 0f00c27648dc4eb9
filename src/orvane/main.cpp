#include <memory>

#include "orvane/app.h"
#include "orvane/mainwindow.h"
#include "orvane/singleinstance.h"

int main(int argc, char** argv)
{
    std::unique_ptr<QApplication> app = orvane::make_app(argc, argv);
    // A second start in the same session shows the first copy's window instead.
    orvane::SingleInstance instance;
    if (instance.claim() == orvane::SingleInstance::Claim::handed)
        return 0;
    orvane::MainWindow window;
    QObject::connect(&instance, &orvane::SingleInstance::show_requested, &window, &orvane::MainWindow::show_again);
    window.show();
    return app->exec();
}
