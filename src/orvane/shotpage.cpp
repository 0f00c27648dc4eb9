/*
 * Builds the screenshot tab and ties its controls straight to the shared settings, so a choice is
 * stored as soon as it is made. Card clicks pass through set_target before they are announced by
 * signal, and both shoot buttons only forward to the shoot signal. Recent pictures enter by
 * add_recent, which fills the list and, when asked, the stored paths. The page keeps a reference
 * to the settings, which must outlive it.
 */
#include "orvane/shotpage.h"

#include <algorithm>
#include <filesystem>

#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include "orvane/desktop.h"
#include "orvane/fsutil.h"
#include "orvane/plan.h"
#include "orvane/shot.h"
#include "orvane/widgets.h"

namespace orvane {

namespace {

QLabel* label(const QString& text, const char* name)
{
    auto* l = new QLabel(text);
    l->setObjectName(QString::fromLatin1(name));
    return l;
}

}  // namespace

ShotPage::ShotPage(Settings& settings) : settings_(settings)
{
    auto* page = new QHBoxLayout(this);
    page->setContentsMargins(28, 14, 28, 20);
    page->setSpacing(22);

    auto* left = new QVBoxLayout;
    // 10 rather than 14: the two rows of cards and the options fit the smallest window then.
    left->setSpacing(10);
    left->addWidget(label(QStringLiteral("대상"), "sec"));
    left->addLayout(_target_cards());
    left->addWidget(_options());
    auto* shoot_row = new QHBoxLayout;
    btn_shoot = new QPushButton(QStringLiteral("📷  찍기"));
    btn_shoot->setObjectName(QStringLiteral("blue"));
    btn_shoot->setCursor(Qt::PointingHandCursor);
    connect(btn_shoot, &QPushButton::clicked, this, &ShotPage::shoot);
    shoot_row->addWidget(btn_shoot);
    lbl_key = label(QString(), "hint");
    shoot_row->addWidget(lbl_key, 1);
    left->addLayout(shoot_row);
    left->addStretch(1);
    page->addLayout(left, 1);

    page->addLayout(_recent_column(), 1);

    // Comes after the cards are built, since it lights the one that matches the stored target.
    set_target(qs(settings_.shot_target));
    // At most the first 12 paths are shown: with 15 stored, the loop runs from index 11 down to 0.
    // A path whose file is gone is passed over but stays in the settings, because add_recent is
    // told not to remember.
    const std::vector<std::string> stored = settings_.shot_recent;
    // Oldest first, so that the newest ends on top.
    for (std::size_t i = std::min<std::size_t>(stored.size(), 12); i-- > 0;)
        if (path_exists(stored[i]))
            add_recent(stored[i], false);
}

QGridLayout* ShotPage::_target_cards()
{
    auto* grid = new QGridLayout;
    grid->setSpacing(10);
    const CardText targets[] = {
        {"monitor", "모니터", "모니터 하나", "🖥"},
        {"all", "모든 모니터", "이어 붙여 한 장", "🖥🖥"},
        {"region", "영역", "끌어서 고르기\n마지막 영역 다시", "⛶"},
        {"window", "창", "고른 창 하나\n그림자 없이", "▭"},
    };
    int cell = 0;
    for (const auto& t : targets) {
        auto* card = new Card(t);
        // Two lines of description must not be squeezed when the window is small.
        card->setMinimumHeight(std::max(card->minimumHeight(), card->sizeHint().height()));
        cards[card->key()] = card;
        connect(card, &Card::clicked, this, &ShotPage::_on_card);
        // Two cards to a row: the third card, cell 2, lands in row 1, column 0.
        grid->addWidget(card, cell / 2, cell % 2);
        ++cell;
    }

    return grid;
}

QFrame* ShotPage::_options()
{
    auto* options = new QFrame;
    options->setObjectName(QStringLiteral("subrow"));
    options->setAttribute(Qt::WA_StyledBackground, true);
    auto* ov = new QVBoxLayout(options);
    // A little tighter than the cards' frames, for the same reason as the column's spacing.
    ov->setContentsMargins(14, 10, 14, 10);
    ov->setSpacing(5);
    // Puts one captioned row into the box. The stretch of 1 gives the content the width left over
    // by the caption.
    auto line = [&](const QString& caption, QWidget* content) {
        auto* row = new QHBoxLayout;
        row->setSpacing(10);
        auto* c = label(caption, "muted");
        c->setStyleSheet(QStringLiteral("font-weight: 700; min-width: 36px;"));
        row->addWidget(c);
        row->addWidget(content, 1);
        ov->addLayout(row);
    };
    Chips::Items formats;
    for (const auto& [key, text] : FORMATS())
        formats.emplace_back(qs(key), qs(text));
    auto* fmt = new Chips(formats, qs(settings_.shot_fmt));
    // The chips hand back the key of the chosen item, not its text, so the key is what gets
    // stored.
    connect(fmt, &Chips::changed, this, [this](const QVariant& k) { settings_.shot_fmt = k.toString().toStdString(); });
    line(QStringLiteral("형식"), fmt);
    Chips::Items delays;
    for (const auto& [key, text] : DELAYS())
        delays.emplace_back(key, qs(text));
    // The delay keys are whole seconds held as int, hence toInt in the handler where the format
    // uses a string.
    auto* delay = new Chips(delays, settings_.shot_delay);
    connect(delay, &Chips::changed, this, [this](const QVariant& k) { settings_.shot_delay = k.toInt(); });
    line(QStringLiteral("지연"), delay);
    line(QStringLiteral("함께"), _with_chips());
    line(QStringLiteral("저장"), _folder_row());
    line(QStringLiteral("이름"), label(QStringLiteral("2026.10.03., 14.30.00., 주석.png · 녹화와 같은 규칙"), "hint"));
    return options;
}

QWidget* ShotPage::_with_chips()
{
    auto* with = new QWidget;
    with->setStyleSheet(QStringLiteral("background: transparent;"));
    auto* wl = new QHBoxLayout(with);
    wl->setContentsMargins(0, 0, 0, 0);
    wl->setSpacing(6);
    // Binds one checkable button to one bool of the settings. The reference captured by the
    // handler is to the settings member itself, so it stays valid after this function returns. The
    // state is set before connecting, so showing the stored value writes nothing back.
    auto chip = [&](const QString& text, bool& field) {
        auto* b = new QPushButton(text);
        b->setObjectName(QStringLiteral("chip"));
        b->setCheckable(true);
        b->setChecked(field);
        connect(b, &QPushButton::toggled, this, [&field](bool on) { field = on; });
        wl->addWidget(b);
    };
    chip(QStringLiteral("커서"), settings_.shot_cursor);
    chip(QStringLiteral("필기"), settings_.shot_ink);
    chip(QStringLiteral("클립보드에도 복사"), settings_.shot_clipboard);
    wl->addStretch(1);
    return with;
}

QWidget* ShotPage::_folder_row()
{
    auto* where = new QWidget;
    where->setStyleSheet(QStringLiteral("background: transparent;"));
    auto* dl = new QHBoxLayout(where);
    dl->setContentsMargins(0, 0, 0, 0);
    dl->setSpacing(8);
    // The label is more than display: the open button and the folder dialog both read the path
    // from its text, so it must hold the bare path.
    lbl_dir = label(qs(folder()), "code");
    dl->addWidget(lbl_dir, 1);
    btn_dir = new QPushButton(QStringLiteral("변경"));
    btn_open = new QPushButton(QStringLiteral("열기"));
    dl->addWidget(btn_dir);
    dl->addWidget(btn_open);
    connect(btn_dir, &QPushButton::clicked, this, &ShotPage::_choose_folder);
    connect(btn_open, &QPushButton::clicked, this, [this] {
        const QString dir = lbl_dir->text();
        if (dir.isEmpty())
            return;
        // The folder may not exist before the first picture, so it is made before it is opened.
        // The error code keeps a failure from throwing; whether not_opened is sent rests on
        // open_with_desktop alone.
        std::error_code ec;
        std::filesystem::create_directories(u8path(dir.toStdString()), ec);
        if (!open_with_desktop(dir))
            emit not_opened(dir);
    });
    return where;
}

QVBoxLayout* ShotPage::_recent_column()
{
    auto* right = new QVBoxLayout;
    right->setSpacing(12);
    preview = new Preview;
    preview->setMinimumHeight(280);
    right->addWidget(preview, 0);
    glass_shoot = new GlassButton(QStringLiteral("📷"), QStringLiteral("찍기"), preview);
    connect(glass_shoot, &QPushButton::clicked, this, &ShotPage::shoot);
    // The glass button sits in no layout, so the page watches the preview's events to keep it in
    // place.
    preview->installEventFilter(this);
    auto* head = new QHBoxLayout;
    head->addWidget(label(QStringLiteral("최근 찍은 것"), "sec"));
    lbl_count = label(QStringLiteral("0 장"), "muted");
    head->addWidget(lbl_count);
    head->addStretch(1);
    right->addLayout(head);
    recent = new QListWidget;
    recent->setViewMode(QListView::IconMode);
    // The same 160 × 90 box that add_recent scales its pictures into.
    recent->setIconSize(QSize(160, 90));
    recent->setResizeMode(QListView::Adjust);
    recent->setSpacing(8);
    recent->setWordWrap(true);
    recent->setMovement(QListView::Static);
    connect(recent, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
        const QString path = item->data(Qt::UserRole).toString();
        // A picture deleted meanwhile: nothing to open, and nothing is made in its place.
        if (!path.isEmpty() && QFileInfo::exists(path) && !open_with_desktop(path))
            emit not_opened(path);
    });
    right->addWidget(recent, 1);

    return right;
}

// Stores the key and lights its card, turning the others off; a key without a card leaves them all
// off. It emits nothing, so the constructor can call it without setting off a region choice.
void ShotPage::set_target(const QString& key)
{
    settings_.shot_target = key.toStdString();
    for (auto& [k, card] : cards)
        card->set_on(k == key);
}

std::string ShotPage::folder() const
{
    return shot_folder(settings_);
}

void ShotPage::show_monitor(const MonitorList& monitors)
{
    // Without this the lookup below would index an empty list; the card keeps its earlier text.
    if (monitors.empty())
        return;
    const int m = shot_monitor_index(monitors, settings_.monitor_index);
    const Rect& monitor = monitors[static_cast<std::size_t>(m)];
    // The number shown never falls below 1: index 0 and index 1 both read as 1, index 2 as 2. The
    // key must be one made in _target_cards, since operator[] would otherwise insert a null card.
    cards[QStringLiteral("monitor")]->set_sub(
        QStringLiteral("모니터 %1 · %2 × %3").arg(std::max(1, m)).arg(monitor.width).arg(monitor.height));
}

void ShotPage::add_recent(const std::string& path, bool remember)
{
    // Only the file name is shown; the full path travels in the item's user data, where the double
    // click finds it.
    auto* item = new QListWidgetItem(qs(u8str(u8path(path).filename())));
    item->setData(Qt::UserRole, qs(path));
    const QPixmap picture(qs(path));
    // A file that cannot be read as a picture still gets its entry, without an icon. The aspect is
    // kept: 1920 × 1080 becomes 160 × 90, a square picture 90 × 90.
    if (!picture.isNull())
        item->setIcon(QIcon(picture.scaled(160, 90, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    recent->insertItem(0, item);
    lbl_count->setText(QStringLiteral("%1 장").arg(recent->count()));
    if (remember) {
        // The new path goes first and the old ones follow without it, so saving to a stored path
        // again moves it to the front. With 12 others stored, 11 are kept and the last drops out.
        // The list is built apart because the loop still reads the old one.
        std::vector<std::string> list{path};
        for (const std::string& p : settings_.shot_recent)
            if (p != path && list.size() < 12)
                list.push_back(p);
        settings_.shot_recent = std::move(list);
    }
}

void ShotPage::_on_card(const QString& key)
{
    // The setting is written before either signal goes out, so a receiver already finds the new
    // target in it. Choosing the region sends pick_region first and then target_changed as well.
    set_target(key);
    if (key == QLatin1String("region"))
        emit pick_region();
    emit target_changed(key);
}

void ShotPage::apply()
{
    // The label is not bound to the setting, so this has to be called after the folder is changed
    // elsewhere.
    lbl_dir->setText(QString::fromStdString(folder()));
}

void ShotPage::_choose_folder()
{
    const QString dir = QFileDialog::getExistingDirectory(this, QStringLiteral("스크린샷 폴더"), lbl_dir->text());
    // An empty answer means the dialog was cancelled; label and setting both stay as they were.
    if (dir.isEmpty())
        return;
    lbl_dir->setText(dir);
    settings_.shot_dir = dir.toStdString();
}

void ShotPage::_place_glass()
{
    // Measured from the bottom edge, so it must be worked out anew whenever the height changes: a
    // preview 280 high puts the button at y = 222.
    glass_shoot->move(12, preview->height() - 46 - 12);
    glass_shoot->raise();
}

bool ShotPage::eventFilter(QObject* watched, QEvent* e)
{
    // Show is handled besides Resize so that the button is in place when the preview first
    // appears. The event is not consumed here; it goes on to the base class.
    if (watched == preview && (e->type() == QEvent::Resize || e->type() == QEvent::Show))
        _place_glass();
    return QWidget::eventFilter(watched, e);
}

void ShotPage::set_key_hint(const QString& text)
{
    lbl_key->setText(text);
}

}  // namespace orvane
