#pragma once
// Waiting on the event loop, for tests that link Qt's test library.

#include <functional>

#include <string>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "orvane/clock.h"
#include "xtest.h"

namespace orvane::test {

// Runs the event loop until `done`, at most `seconds`; whether it came true.
inline bool wait_until(const std::function<bool()>& done, double seconds)
{
    const double end = mono_now() + seconds;
    while (mono_now() < end) {
        if (done())
            return true;
        QTest::qWait(50);
    }
    return done();
}

// A horizontal stroke of the real pointer from x_from to x_to on row y (screen pixels), in steps
// of 50 with the event loop run between them, so that each move is its own event and not one
// merged jump; true when xdotool did all of it.
inline bool pointer_stroke(int x_from, int x_to, int y)
{
    const std::string row = std::to_string(y);
    bool ok = xdotool({"mousemove", std::to_string(x_from), row, "mousedown", "1"});
    for (int x = x_from + 50; x <= x_to; x += 50) {
        ok = xdotool({"mousemove", std::to_string(x), row}) && ok;
        QTest::qWait(20);
    }
    return xdotool({"mouseup", "1"}) && ok;
}

// A click of the real pointer on the middle of `w` where the screen shows it: whatever window
// lies on top there takes it, as for a user. The event loop then runs a moment.
inline bool pointer_click(QWidget* w)
{
    const QPoint at = w->mapToGlobal(w->rect().center());
    const bool ok = xdotool({"mousemove", std::to_string(at.x()), std::to_string(at.y()), "click", "1"});
    QTest::qWait(250);
    return ok;
}

// Picks item `index` from the combo's open list, as a click on it does.
inline void pick_item(QComboBox* cb, int index)
{
    cb->showPopup();
    QAbstractItemView* view = cb->view();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(view->model()->index(index, 0)).center());
    QApplication::processEvents();
}

// Answers the folder chooser that the next click opens: `dir` through its own button, its title
// into `title`. Whatever asks instead is closed after two seconds, so that the test ends.
inline void answer_folder_chooser(const std::string& dir, QString* title)
{
    QWidget* before = QApplication::activeModalWidget();
    QTimer::singleShot(0, [dir, title, before] {
        auto* fd = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_TRUE(fd);
        *title = fd->windowTitle();
        fd->selectFile(QString::fromStdString(dir));
        fd->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Open)->click();
        QTimer::singleShot(2000, [before] {
            while (QWidget* left = QApplication::activeModalWidget()) {
                if (left == before)
                    break;
                ADD_FAILURE() << left->metaObject()->className() << " still open";
                left->close();
            }
        });
    });
}

}  // namespace orvane::test
