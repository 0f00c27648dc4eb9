#pragma once
// Finds what a person would see wrong in a laid-out window: controls over one another, cut by
// what holds them, or narrower than their text.

#include <algorithm>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QWidget>

#include "orvane/levelmeter.h"

namespace orvane::test {

// Controls of `root` that are shown: buttons, labels, fields, lists, meters, the preview.
inline std::vector<QWidget*> shown_controls(QWidget* root)
{
    std::vector<QWidget*> out;
    for (QWidget* w : root->findChildren<QWidget*>()) {
        const bool control = qobject_cast<QAbstractButton*>(w) || qobject_cast<QLabel*>(w) ||
                             qobject_cast<QComboBox*>(w) || qobject_cast<QLineEdit*>(w) ||
                             qobject_cast<QListWidget*>(w) || qobject_cast<LevelMeter*>(w);
        if (control && w->isVisibleTo(root) && !w->rect().isEmpty())
            out.push_back(w);
    }
    return out;
}

inline QRect in_window(QWidget* w)
{
    return QRect(w->mapTo(w->window(), QPoint(0, 0)), w->size());
}

// What is wrong with `root` as laid out. Holders are checked up to `stop` (the window when
// null): a page in a scroll area is cut by the viewport on purpose.
inline std::vector<std::string> layout_faults(QWidget* root, const std::vector<QWidget*>& floating,
                                              QWidget* stop = nullptr)
{
    std::vector<std::string> faults;
    auto name = [](QWidget* w) {
        const QString text = qobject_cast<QAbstractButton*>(w) ? qobject_cast<QAbstractButton*>(w)->text()
                             : qobject_cast<QLabel*>(w)        ? qobject_cast<QLabel*>(w)->text().left(20)
                                                               : QString();
        return std::string(w->metaObject()->className()) + " \"" + text.toStdString() + "\"";
    };
    const std::vector<QWidget*> controls = shown_controls(root);
    for (QWidget* w : controls) {
        if (std::find(floating.begin(), floating.end(), w) != floating.end())
            continue;
        const QRect r = in_window(w);
        for (QWidget* p = w->parentWidget(); p; p = p->parentWidget()) {
            if (!in_window(p).contains(r))
                faults.push_back(name(w) + " is cut by its holder");
            if (p == stop)
                break;
        }
        // A button narrower than it asks to be shows part of its text; a chip also has room
        // for its text in bold, as it is drawn when checked.
        if (auto* b = qobject_cast<QAbstractButton*>(w)) {
            int wanted = b->sizeHint().width();
            if (b->objectName() == QLatin1String("chip")) {
                QFont bold = b->font();
                bold.setBold(true);
                wanted = std::max(wanted, QFontMetrics(bold).horizontalAdvance(b->text()) + 26);
            }
            if (b->width() < wanted)
                faults.push_back(name(w) + " is " + std::to_string(b->width()) + " px wide for " +
                                 std::to_string(wanted) + " px");
        }
        // A combo narrower than its longest item cuts the item shown.
        if (auto* c = qobject_cast<QComboBox*>(w); c && c->width() < c->sizeHint().width())
            faults.push_back(name(w) + " \"" + c->currentText().toStdString() + "\" is " + std::to_string(c->width()) +
                             " px wide for " + std::to_string(c->sizeHint().width()) + " px");
        for (QWidget* o : controls) {
            if (o <= w || std::find(floating.begin(), floating.end(), o) != floating.end() || o->isAncestorOf(w) ||
                w->isAncestorOf(o))
                continue;
            if (in_window(o).intersects(r))
                faults.push_back(name(w) + " overlaps " + name(o));
        }
    }
    return faults;
}

}  // namespace orvane::test
