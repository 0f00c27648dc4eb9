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
