/*
 * Builds the strip with the output folder, the note that goes into file names and the record
 * button, and keeps its labels in step with `settings_`. Edits to the note and the folder go
 * straight into `settings_`, and the labels are then worked out again from there. The name preview
 * depends on the note, the current tab and the clock, the disk label on the folder and a timer.
 * Recording itself is left to whoever listens to `record_clicked`.
 */
#include "orvane/bottombar.h"

#include <cstdio>

#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTime>
#include <QTimer>
#include <QVBoxLayout>

#include "orvane/app.h"
#include "orvane/desktop.h"
#include "orvane/naming.h"
#include "orvane/win32util.h"
#include "orvane/widgets.h"

namespace orvane {

BottomBar::BottomBar(Settings& settings) : settings_(settings)
{
    setObjectName(QStringLiteral("bar"));
    // The disk fills while recordings and other programs write: its label follows.
    auto* disk_watch = new QTimer(this);
    // The first tick comes only after ten seconds, so load() fills the disk label itself.
    disk_watch->setInterval(10000);
    connect(disk_watch, &QTimer::timeout, this, &BottomBar::update_disk);
    disk_watch->start();
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(28, 12, 28, 14);
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(8);
    grid->setColumnStretch(0, 1);

    auto* folder = new QHBoxLayout;
    folder->setSpacing(8);
    auto* where = new QLabel(QStringLiteral("저장경로"));
    where->setObjectName(QStringLiteral("muted"));
    lbl_dir = new QLabel;
    lbl_dir->setObjectName(QStringLiteral("code"));
    auto* change = new QPushButton(QStringLiteral("변경"));
    connect(change, &QPushButton::clicked, this, &BottomBar::_pick_dir);
    btn_open = new QPushButton(QStringLiteral("열기"));
    // The folder is read at the click, not when the button is built, so a folder picked later is
    // the one opened.
    connect(btn_open, &QPushButton::clicked, this, [this] { _open_path(qs(settings_.output_dir)); });
    lbl_disk = new QLabel;
    lbl_disk->setObjectName(QStringLiteral("hint"));
    folder->addWidget(where);
    folder->addWidget(lbl_dir);
    folder->addWidget(change);
    folder->addWidget(btn_open);
    folder->addWidget(lbl_disk);
    folder->addStretch();
    // The widgets above were made without a parent; adding their row to the bar's own grid hands
    // them to the bar, which then deletes them.
    grid->addLayout(folder, 0, 0);

    auto* noterow = new QFrame;
    noterow->setObjectName(QStringLiteral("noterow"));
    auto* nl = new QHBoxLayout(noterow);
    nl->setContentsMargins(14, 8, 14, 8);
    auto* caption = new QLabel(QStringLiteral("주석 (파일 이름)"));
    caption->setStyleSheet(QStringLiteral("font-weight: 700;"));
    ed_note = new QLineEdit;
    ed_note->setPlaceholderText(QStringLiteral("예: 10월 정례회의"));
    ed_note->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
    connect(ed_note, &QLineEdit::textChanged, this, &BottomBar::_on_note);
    lbl_name = new QLabel;
    lbl_name->setObjectName(QStringLiteral("hint"));
    nl->addWidget(caption);
    nl->addWidget(ed_note, 1);
    nl->addWidget(lbl_name);
    grid->addWidget(noterow, 1, 0);

    auto* right = new QVBoxLayout;
    right->setSpacing(4);
    btn_rec = new QPushButton(QStringLiteral("●  녹화 시작"));
    btn_rec->setObjectName(QStringLiteral("rec"));
    btn_rec->setCursor(Qt::PointingHandCursor);
    connect(btn_rec, &QPushButton::clicked, this, &BottomBar::record_clicked);
    lbl_keys = new QLabel;
    lbl_keys->setObjectName(QStringLiteral("hint"));
    lbl_keys->setAlignment(Qt::AlignRight);
    right->addWidget(btn_rec);
    right->addWidget(lbl_keys);
    // Spans both rows of column 1; column 0 alone stretches, so extra width goes to the folder and
    // note rows.
    grid->addLayout(right, 0, 1, 2, 1);
}

void BottomBar::load()
{
    lbl_dir->setText(qs(settings_.output_dir));
    // A changed text fires textChanged, so _on_note refreshes the name preview; setting the same
    // text again fires nothing.
    ed_note->setText(qs(settings_.note));
    update_disk();
}

void BottomBar::apply()
{
    lbl_dir->setText(qs(settings_.output_dir));
    // The screenshot page's folder label comes with that page.
    update_disk();
}

void BottomBar::store()
{
    settings_.note = ed_note->text().toStdString();
}

void BottomBar::set_tab(int index)
{
    // Stored before update_name(), which picks the extension by it. An index outside 0 to 2 keeps
    // the button's old text and previews an mp4 name.
    tab_ = index;
    const QString texts[] = {QStringLiteral("●  녹화 시작"), QStringLiteral("●  녹음 시작"), QStringLiteral("📷  찍기")};
    if (index >= 0 && index < 3)
        btn_rec->setText(texts[index]);
    update_name();
}

void BottomBar::update_name()
{
    const std::string ext = tab_ == 1 ? settings_.audio_format : tab_ == 2 ? settings_.shot_fmt : std::string("mp4");
    lbl_name->setText(qs(make_name(ext, settings_.note)));
}

void BottomBar::set_record_enabled(bool on)
{
    btn_rec->setEnabled(on);
}

void BottomBar::refresh_minute()
{
    // The name preview carries the minute a recording started now would get.
    if (const int minute = QTime::currentTime().minute(); minute != name_minute_) {
        name_minute_ = minute;
        update_name();
    }
}

void BottomBar::_on_note(const QString& text)
{
    // The setting must change first, since update_name() reads the note from there and not from
    // the field.
    settings_.note = text.toStdString();
    update_name();
}

void BottomBar::update_disk()
{
    const std::optional<double> mb = free_space_mb(settings_.output_dir);
    // When the free space cannot be told, the label goes blank and free_changed is not emitted.
    if (!mb) {
        lbl_disk->clear();
        return;
    }
    const double gb = *mb / 1024;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", gb);
    lbl_disk->setText(QStringLiteral("여유 %1 GB").arg(QString::fromLatin1(buf)));
    // Compares the unrounded value: 2047 MB shows as "2.0" yet still gets the warning colour. The
    // empty style sheet takes that colour off again once there is room.
    lbl_disk->setStyleSheet(gb < 2 ? QStringLiteral("color: %1;").arg(PALETTE().warn.name()) : QString());
    emit free_changed(QStringLiteral("%1 GB").arg(QString::fromLatin1(buf)));
}

void BottomBar::_pick_dir()
{
    const QString dir = QFileDialog::getExistingDirectory(this, QStringLiteral("저장 폴더"), qs(settings_.output_dir));
    // A cancelled dialog returns an empty string, and the old folder stays.
    if (dir.isEmpty())
        return;
    settings_.output_dir = dir.toStdString();
    lbl_dir->setText(dir);
    // The new folder may lie on another disk, so the figure is not left to the next tick.
    update_disk();
}

void BottomBar::_open_path(const QString& path)
{
    if (path.isEmpty())
        return;
    // The output folder, made where it is not yet.
    QDir().mkpath(path);
    if (!open_with_desktop(path))
        emit not_opened(path);
}

QString BottomBar::note() const
{
    return ed_note->text();
}

void BottomBar::set_key_hint(const QString& text)
{
    lbl_keys->setText(text);
}

}  // namespace orvane
