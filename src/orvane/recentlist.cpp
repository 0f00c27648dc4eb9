/*
 * Lists the recordings named in the settings and acts on the selected one. refresh rebuilds the
 * rows from the stored paths that are still files of a wanted kind, and each row carries its
 * absolute path as item data; selected reads that back, and the buttons work from it. The settings
 * are held by reference and only read, so they must outlive the widget, and a trashed file leaves
 * the list because refresh no longer finds it. Outcomes that the user should hear of go out as
 * signals.
 */
#include "orvane/recentlist.h"

#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <QVBoxLayout>

#include "orvane/app.h"
#include "orvane/desktop.h"
#include "orvane/widgets.h"

namespace orvane {

namespace {

// The most rows shown; paths skipped as missing or of another kind do not count towards it.
constexpr int kShown = 8;

// Counts in units of 1048576 bytes, with one decimal below 10: 5242880 bytes give "5.0 MB",
// 20971520 give "20 MB".
QString size_text(qint64 bytes)
{
    const double mb = static_cast<double>(bytes) / 1048576.0;
    return mb >= 10 ? QStringLiteral("%1 MB").arg(mb, 0, 'f', 0) : QStringLiteral("%1 MB").arg(mb, 0, 'f', 1);
}

// Qt makes the home trash only where its parent folder exists, and where it can make no trash
// it may answer success with the file moved into "files" under the current folder: such a move
// is undone and counts as failed.
bool move_to_trash(const QString& path)
{
    QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
    QString in_trash;
    if (!QFile::moveToTrash(path, &in_trash))
        return false;
    const QFileInfo moved(in_trash);
    const QString at = moved.absoluteFilePath();
    // Success is believed only when the new path lies in a known trash: the home one has
    // /Trash/files/ in it, those at the top of other volumes begin with /.Trash.
    if (moved.isAbsolute() && (at.contains(QLatin1String("/Trash/files/")) || at.contains(QLatin1String("/.Trash"))))
        return true;
    QFile::rename(at, path);
    // A file that landed at files/a.mp4 has its record at info/a.mp4.trashinfo, in the folder
    // beside "files".
    QFile::remove(moved.absolutePath() + QStringLiteral("/../info/") + moved.fileName() + QStringLiteral(".trashinfo"));
    QDir().rmdir(moved.absolutePath());
    QDir().rmdir(moved.absolutePath() + QStringLiteral("/../info"));
    return false;
}

}  // namespace

RecentList::RecentList(const Settings& settings, QStringList extensions, QWidget* parent)
    : QWidget(parent), settings_(settings), extensions_(std::move(extensions))
{
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(6);
    // The heading and the actions on one line: the column it shares with the sound rows is short.
    auto* head = new QHBoxLayout;
    head->setSpacing(6);
    head->addWidget(heading(QStringLiteral("최근 녹화")));
    head->addStretch();
    btn_open = new QPushButton(QStringLiteral("열기"));
    btn_show = new QPushButton(QStringLiteral("폴더에서 보기"));
    btn_copy = new QPushButton(QStringLiteral("경로 복사"));
    btn_trash = new QPushButton(QStringLiteral("휴지통으로"));
    connect(btn_open, &QPushButton::clicked, this, &RecentList::_open);
    connect(btn_show, &QPushButton::clicked, this, [this] {
        if (const QString path = selected(); !path.isEmpty())
            emit show_wanted(path);
    });
    connect(btn_copy, &QPushButton::clicked, this, &RecentList::_copy);
    connect(btn_trash, &QPushButton::clicked, this, &RecentList::_trash);
    for (QPushButton* b : {btn_open, btn_show, btn_copy, btn_trash})
        head->addWidget(b);
    v->addLayout(head);

    list = new QListWidget;
    list->setMinimumHeight(64);
    list->setToolTip(QStringLiteral("두 번 누르면 연다"));
    connect(list, &QListWidget::itemDoubleClicked, this, &RecentList::_open);
    // refresh sets this off too when it selects a row, so the four buttons must exist before the
    // first call to it.
    connect(list, &QListWidget::currentRowChanged, this, &RecentList::_update_buttons);
    v->addWidget(list, 1);
    empty = new QLabel(QStringLiteral("아직 없다. 녹화가 끝나면 여기에 보인다"));
    empty->setObjectName(QStringLiteral("hint"));
    v->addWidget(empty);
    v->addStretch();
    refresh();
}

void RecentList::refresh()
{
    // Taken before clear drops the rows, so that the same recording can be selected again below.
    const QString keep = selected();
    list->clear();
    for (const std::string& stored : settings_.recent) {
        const QFileInfo info(qs(stored));
        // isFile also turns away folders, and lowering the suffix lets CLIP.MP4 match "mp4".
        if (!info.isFile() || !extensions_.contains(info.suffix().toLower()))
            continue;
        auto* item = new QListWidgetItem(QStringLiteral("%1  ·  %2").arg(info.fileName(), size_text(info.size())));
        item->setData(Qt::UserRole, info.absoluteFilePath());
        item->setToolTip(QStringLiteral("%1\n%2").arg(info.absoluteFilePath(),
                                                      info.lastModified().toString(QStringLiteral("yyyy.MM.dd. HH:mm"))));
        list->addItem(item);
        if (info.absoluteFilePath() == keep)
            list->setCurrentItem(item);
        if (list->count() == kShown)
            break;
    }
    // Nothing was selected before, or that recording is no longer listed: the first row gives the
    // buttons something to act on.
    if (!list->currentItem() && list->count() > 0)
        list->setCurrentRow(0);
    list->setVisible(list->count() > 0);
    empty->setVisible(list->count() == 0);
    // Needed when the list was empty and stays so: no row changes, no signal comes, and the
    // buttons would stay enabled as they were built.
    _update_buttons();
}

QString RecentList::selected() const
{
    const QListWidgetItem* item = list->currentItem();
    return item ? item->data(Qt::UserRole).toString() : QString();
}

void RecentList::_update_buttons()
{
    const bool any = !selected().isEmpty();
    for (QPushButton* b : {btn_open, btn_show, btn_copy, btn_trash})
        b->setEnabled(any);
}

void RecentList::_open()
{
    const QString path = selected();
    if (path.isEmpty())
        return;
    // The file went away after the list was built, so the list is brought up to date and nothing
    // is opened.
    if (!QFileInfo::exists(path)) {
        refresh();
        return;
    }
    if (!open_with_desktop(path))
        emit not_opened(path);
}

// Does not look at the disk: the path is copied even if its file has gone since the last refresh.
void RecentList::_copy()
{
    const QString path = selected();
    if (path.isEmpty())
        return;
    QGuiApplication::clipboard()->setText(path);
    emit status(QStringLiteral("경로를 복사했다: %1").arg(path), false);
}

void RecentList::_trash()
{
    const QString path = selected();
    if (path.isEmpty())
        return;
    // The dialog runs its own event loop, during which the list may be rebuilt; the path was
    // copied out before, so the file named in the question is the one moved. No is the default
    // button, so a stray Enter keeps the file.
    const auto answer =
        QMessageBox::question(this, QString::fromLatin1(APP_TITLE),
                              QStringLiteral("이 녹화를 휴지통으로 옮길까?\n%1").arg(path), QMessageBox::Yes | QMessageBox::No,
                              QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;
    if (move_to_trash(path))
        emit status(QStringLiteral("휴지통으로 옮겼다: %1").arg(path), false);
    else
        emit status(QStringLiteral("휴지통으로 옮기지 못했다: %1").arg(path), true);
    // Done after either outcome: a moved file drops out, while one still in its place is listed
    // again.
    refresh();
}

}  // namespace orvane
