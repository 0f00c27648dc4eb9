/*
 * Starts the application, shows the main window and runs the event loop until quit.
 */
#include <memory>

#include "orvane/app.h"
#include "orvane/mainwindow.h"

int main(int argc, char** argv)
{
    std::unique_ptr<QApplication> app = orvane::make_app(argc, argv);
    orvane::MainWindow window;
    window.show();
    return app->exec();
}
