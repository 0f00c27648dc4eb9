/*
 * Sets up the QApplication and the look that goes with it: fonts, colours, style sheet, icon and
 * Qt's Korean texts. make_app() settles the platform plugin first, then constructs the
 * application, and only after that applies style, font, sheet, icon and translator, because these
 * need a living application. The style sheet is a template whose @names are filled in from the
 * palette and the font lists, and the icon is painted from the same palette. Palette and finished
 * sheet are function-local statics, built at first use and constant from then on, so a colour
 * changed in one place reaches both.
 */
#include "orvane/app.h"

#include <algorithm>
#include <string_view>

#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <QPainter>
#include <QStringList>

#include "orvane/inklayer.h"
#include "orvane/win32util.h"

namespace orvane {

namespace {

// One list serves both the QFont set in make_app() and the @ui name in the style sheet, so that
// the two agree on the order in which fonts are tried. The generic family stands last, as the
// fallback when none of the named fonts is installed.
const QStringList& ui_families()
{
    static const QStringList families{QStringLiteral("Malgun Gothic"), QStringLiteral("Noto Sans KR"),
                                      QStringLiteral("Segoe UI"), QStringLiteral("sans-serif")};
    return families;
}

// Joins family names for a font-family rule. A name with a space is quoted, so the interface list
// becomes "Malgun Gothic", "Noto Sans KR", "Segoe UI", sans-serif; the generic name stays bare,
// because in quotes it would read as the name of a font.
QString css_families(const QStringList& families)
{
    QStringList quoted;
    for (const QString& f : families)
        quoted << (f.contains(u' ') ? u'"' + f + u'"' : f);
    return quoted.join(QStringLiteral(", "));
}

// Fills the template by plain text replacement. A new @name needs an entry in the table below the
// template, or it stays in the sheet as written and its rule does not parse.
QString build_qss()
{
    const Palette& p = PALETTE();
    const QString ui = css_families(ui_families());
    const QString mono = css_families({QStringLiteral("Consolas"), QStringLiteral("D2Coding"), QStringLiteral("monospace")});
    QString qss = QStringLiteral(R"(
QWidget { background: @bg; color: @ink; font-size: 13px; font-family: @ui; }
QMainWindow, QDialog { background: @bg; }
QFrame#card { background: @panel; border: 1px solid @line; border-radius: 12px; }
QFrame#card[on="true"] { background: @panel2; border-color: @sel; }
QFrame#card QLabel, QFrame#row QLabel, QFrame#noterow QLabel, QWidget#subpane QLabel, QFrame#subrow QLabel, QFrame#bar QLabel { background: transparent; }
QLabel#cardtitle { font-size: 15px; font-weight: 700; }
QLabel#cardsub { color: @ink_soft; font-size: 12px; }
QFrame#row, QFrame#subrow { background: @panel; border-radius: 12px; }
QFrame#noterow { background: @panel2; border-radius: 12px; }
QWidget#subpane { background: @panel; border-radius: 12px; }
QFrame#bar { background: @panel; border-top: 1px solid @line; }
QLabel#sec { font-size: 16px; font-weight: 700; }
QLabel#h3 { font-size: 15px; font-weight: 700; }
QLabel#muted { color: @ink_soft; }
QLabel#hint { color: @ink_soft; font-size: 12px; }
QLabel#status { color: @ink_soft; background: transparent; padding: 0px 8px; }
QLabel#err { color: @warn; background: transparent; padding: 0px 8px; }
QLabel:disabled { color: @ink_faint; }
QLabel#code { font-family: @mono; font-size: 12px; }
QLabel#timer { font-size: 30px; font-weight: 800; font-family: @mono; }
QLabel#rec { background: @rec; color: white; font-weight: 800; padding: 4px 10px; border-radius: 8px; letter-spacing: 1px; }
QLabel#stat { background: @panel; border-radius: 8px; padding: 6px 12px; color: @ink_soft; }
QLineEdit, QComboBox, QSpinBox, QTimeEdit { background: @panel2; border: 1px solid @line; border-radius: 8px; padding: 6px 10px; selection-background-color: @rec; }
QLineEdit:focus, QComboBox:focus { border-color: @ink_soft; }
QComboBox::drop-down { border: none; width: 22px; }
QComboBox QAbstractItemView { background: @panel2; border: 1px solid @line; selection-background-color: @line; }
QPushButton { background: @panel2; border: 1px solid @line; border-radius: 8px; padding: 6px 12px; }
QPushButton:hover { border-color: @ink_soft; }
QPushButton:pressed { background: @line; }
QPushButton:disabled { color: @ink_faint; border-color: @panel2; }
QPushButton#chip { border-radius: 12px; padding: 4px 12px; min-height: 16px; }
QPushButton#chip:checked { border-color: @sel; background: @bg; font-weight: 700; }
QPushButton#tab { background: transparent; border: none; border-radius: 8px; padding: 8px 14px; font-size: 15px; font-weight: 700; color: @ink_soft; }
QPushButton#tab:checked { color: @ink; background: @panel; }
QPushButton#rec { background: @rec; color: white; font-size: 17px; font-weight: 800; border: 1px solid @rec; padding: 12px 30px; border-radius: 26px; min-height: 26px; }
QPushButton#rec:hover { background: @rec_dark; }
QPushButton#rec:disabled { background: @panel2; color: @ink_faint; }
QPushButton#stop { background: @rec; color: white; font-weight: 700; border: 1px solid @rec; border-radius: 20px; padding: 8px 22px; min-height: 24px; }
QPushButton#stop:disabled { background: @panel2; color: @ink_faint; border-color: @panel2; }
QPushButton#blue { background: @blue; color: white; font-size: 17px; font-weight: 800; border: 1px solid @blue; padding: 12px 30px; border-radius: 26px; min-height: 26px; }
QPushButton#pill { border-radius: 20px; padding: 8px 18px; min-height: 24px; font-weight: 700; }
QPushButton#gear { background: transparent; border: none; font-size: 18px; }
QPushButton#nav { background: transparent; border: none; text-align: left; padding: 9px 12px; border-radius: 8px; font-size: 14px; }
QPushButton#nav:checked { background: @panel; font-weight: 700; }
QPushButton#corner { min-width: 34px; max-width: 34px; min-height: 34px; max-height: 34px; padding: 0px; font-size: 16px; border-radius: 8px; }
QPushButton#corner:checked { border-color: @sel; background: @bg; }
QPushButton#glass { background: rgba(255, 255, 255, 184); color: #1c1c1e; border: 1px solid rgba(255, 255, 255, 230); border-radius: 23px; min-width: 46px; max-width: 46px; min-height: 46px; max-height: 46px; padding: 0px; font-size: 19px; font-weight: 700; }
QPushButton#glass:hover { background: rgba(255, 255, 255, 230); }
QPushButton#glass:checked { background: #1c1c1e; color: white; border-color: #1c1c1e; }
QCheckBox, QRadioButton { spacing: 7px; background: transparent; }
QCheckBox::indicator, QRadioButton::indicator { width: 16px; height: 16px; border: 1px solid @ink_faint; background: @panel2; border-radius: 3px; }
QRadioButton::indicator { border-radius: 8px; }
QCheckBox::indicator:checked, QRadioButton::indicator:checked { background: @rec; border-color: @rec; }
QListWidget { background: @panel; border: 1px solid @line; border-radius: 8px; padding: 4px; }
QListWidget::item { padding: 4px 6px; border-radius: 4px; }
QListWidget::item:selected { background: @line; }
QToolTip { background: @panel2; color: @ink; border: 1px solid @line; }
QScrollBar:vertical { background: @bg; width: 10px; }
QScrollBar::handle:vertical { background: @line; border-radius: 5px; min-height: 24px; }
QScrollBar::add-line, QScrollBar::sub-line { height: 0px; }
QScrollArea { border: none; }
QMenu { background: @panel2; border: 1px solid @line; }
QMenu::item { color: @ink; padding: 4px 18px; }
QMenu::item:selected { background: @line; }
QMenu::item:disabled { color: @ink_faint; }
QStatusBar { background: @panel; color: @ink_soft; border-top: 1px solid @line; }
QStatusBar::item { border: none; }
QStatusBar QSizeGrip { background: transparent; }
QGroupBox { border: 1px solid @line; border-radius: 8px; margin-top: 14px; padding: 10px; }
QGroupBox::title { subcontrol-origin: margin; left: 12px; padding: 0px 6px; color: @ink_soft; }
)");
    // Longer names first, so that @ink does not eat the start of @ink_soft.
    const std::pair<const char*, const QColor*> colours[] = {
        {"@ink_faint", &p.ink_faint}, {"@ink_soft", &p.ink_soft}, {"@rec_dark", &p.rec_dark}, {"@panel2", &p.panel2},
        {"@panel", &p.panel},         {"@line", &p.line},         {"@warn", &p.warn},         {"@blue", &p.blue},
        {"@ink", &p.ink},             {"@rec", &p.rec},           {"@sel", &p.sel},           {"@ok", &p.ok},
        {"@bg", &p.bg},
    };
    // The fonts go in before the colours. Neither name is the start of a colour's name, and the
    // inserted family lists hold no @, so the colour pass leaves them alone.
    qss.replace(QStringLiteral("@mono"), mono).replace(QStringLiteral("@ui"), ui);
    // Each pass replaces every occurrence, so the table's order matters: with @rec ahead of
    // @rec_dark, the latter would turn into #ff4b43_dark. name() gives #rrggbb and drops any
    // alpha, which is why the translucent glass button spells out its rgba() values in the
    // template.
    for (const auto& [name, colour] : colours)
        qss.replace(QLatin1String(name), colour->name());
    return qss.trimmed();
}

}  // namespace

// Made on the first call and kept until the program ends, so references and pointers into it, such
// as those in build_qss()'s table, stay valid.
const Palette& PALETTE()
{
    static const Palette palette;
    return palette;
}

// The sheet is built once and then handed out by reference. This holds only as long as the palette
// is constant: a palette that could change would need the sheet built again and set on the
// application again.
const QString& QSS()
{
    static const QString qss = build_qss();
    return qss;
}

// QApplication keeps the reference to argc and the argv pointer, and may remove the options it
// understands, so both must outlive the returned object. The caller owns the application; windows,
// pixmaps and icons are to be made after this call.
std::unique_ptr<QApplication> make_app(int& argc, char** argv)
{
    QCoreApplication::setApplicationName(QString::fromLatin1(APP_NAME));
    QCoreApplication::setOrganizationName(QStringLiteral("Tolvik"));
    // Under wine Qt's GDI font engine crashes reading a font table; FreeType reads the same fonts.
    // Taken before Qt makes its first font, unless a platform was named.
    if (!wine_version().empty() && !qEnvironmentVariableIsSet("QT_QPA_PLATFORM") &&
        std::none_of(argv, argv + argc, [](const char* a) { return std::string_view(a) == "-platform"; }))
        qputenv("QT_QPA_PLATFORM", "windows:fontengine=freetype");
    // Everything Qt reads at construction, above all QT_QPA_PLATFORM, has to be set by this point;
    // a later change has no effect on the running application.
    auto app = std::make_unique<QApplication>(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    // Starts from the platform's default font and replaces only families and size, which keeps its
    // other properties. The 13 pixels match the QWidget rule in the style sheet.
    QFont font = QApplication::font();
    font.setFamilies(ui_families());
    font.setPixelSize(13);
    QApplication::setFont(font);
    app->setStyleSheet(QSS());
    QApplication::setWindowIcon(app_icon());
    QApplication::setQuitOnLastWindowClosed(false);
    // Qt's own buttons and dialogs ("Yes", the folder chooser) speak the program's language: from
    // Qt's translations, or from "translations" beside a program that brings its own (Windows).
    auto* qt_ko = new QTranslator(app.get());
    // The first folder with a fitting file wins. When neither has one, the translator stays
    // uninstalled and Qt's own texts remain in English; the program still starts. The application
    // is the translator's parent and deletes it.
    for (const QString& dir : {QLibraryInfo::path(QLibraryInfo::TranslationsPath),
                               QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("translations"))})
        if (qt_ko->load(QLocale(QLocale::Korean, QLocale::SouthKorea), QStringLiteral("qtbase"), QStringLiteral("_"), dir)) {
            QApplication::installTranslator(qt_ko);
            break;
        }
    return app;
}

QPixmap draw_icon(int size, bool recording)
{
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const double s = size;
    const double m = 0.06 * s;
    p.setBrush(PALETTE().rec);
    // The pen is centred on the disc's edge, so half of it falls into the margin. At 16 pixels
    // 0.05 of the size would be 0.8, too thin to show, and is raised to 1; half of that still fits
    // the margin of 0.96.
    p.setPen(QPen(QColor("#ffffff"), std::max(1.0, 0.05 * s)));
    p.drawEllipse(QRectF(m, m, s - 2 * m, s - 2 * m));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor("#ffffff"));
    const QPointF centre(s / 2, s / 2);
    if (recording) {
        const double side = 0.34 * s;
        p.drawRoundedRect(QRectF(centre.x() - side / 2, centre.y() - side / 2, side, side), 0.15 * side, 0.15 * side);
    } else {
        const double r = 0.19 * s;
        p.drawEllipse(centre, r, r);
    }
    return pm;
}

// Each size is painted afresh instead of being scaled from a large one, so that the outline keeps
// its minimum width in the small ones.
QIcon app_icon(bool recording)
{
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addPixmap(draw_icon(size, recording));
    return icon;
}

// Needs the application object, since applicationDirPath() depends on it. The packed folder is
// preferred if it exists; the plain one is returned without a check, so a caller may get a path
// that is not there.
QString resource_dir()
{
    const QDir here(QCoreApplication::applicationDirPath());
    // A packaged program unpacks its resources into orvane/resources.
    if (const QString packed = here.filePath(QStringLiteral("orvane/resources")); QFileInfo(packed).isDir())
        return packed;
    return here.filePath(QStringLiteral("resources"));
}

}  // namespace orvane
