/*
 * Declares the tool bar, its option box and the store of options between them and the settings.
 * ToolConfig loads the options when constructed, the box edits them in place, and the edits stay
 * in cfg until store() copies the kept ones back. InkBar announces choices by signals and reads
 * the resulting state from the overlay.
 */
#pragma once
// The ink tool bar floating over the drawing, the option box below it, and the per-tool options
// they edit.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "orvane/settings.h"

class QButtonGroup;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace orvane {

class InkOverlay;

// The options of one tool; each tool reads the entries that concern it. Widths are logical
// screen pixels, alphas 0 … 1.
struct ToolOptions {
    // Stays in pixels whichever unit is chosen; the unit affects only display and input.
    double w = 2.0;
    std::string color = "#ff4b43";
    double alpha = 1.0;
    bool pressure = true;
    // Used by both pen and shape, each with its own set of keys.
    std::string kind;
    double hi_alpha = 0.4;
    bool hi_behind = true;
    std::string mode;
    bool only_hi = false;
    // Opacity of the rule styles other than "hi", which uses alpha.
    double alpha_line = 1.0;
    std::string style;
    std::string dir;
    bool behind = true;
    bool fill = false;
};

class ToolConfig {
public:
    // Keeps a reference, so the settings must outlive this object.
    explicit ToolConfig(Settings& settings);
    // Writes the kept entries and the unit back into the settings record (not to disk).
    void store() const;
    // Adds a default entry for an unknown name.
    ToolOptions& operator[](const std::string& tool) { return cfg[tool]; }

    std::string unit;
    std::map<std::string, ToolOptions> cfg;

private:
    Settings& settings_;
};

struct ToolIcon {
    const char* key;
    const char* icon;
    const char* tip;
};
const std::vector<ToolIcon>& TOOL_ICONS();
const QString& GLASS();

class OptionBox;

class InkBar : public QWidget {
    Q_OBJECT
public:
    explicit InkBar(InkOverlay* overlay);

    void sync(const std::string& tool);
    void set_pass(bool on);
    void show_bar(const QRect& geometry, const std::string& pos);
    void show_options(const std::string& tool);
    void show_selection(int count);
    void hide_options();

    InkOverlay* overlay;
    QButtonGroup* group = nullptr;
    // Keyed like cfg, by the key of ToolIcon.
    std::map<std::string, QPushButton*> buttons;
    QPushButton* btn_undo = nullptr;
    QPushButton* btn_redo = nullptr;
    QPushButton* btn_clear = nullptr;
    QPushButton* btn_pass = nullptr;
    QPushButton* btn_close = nullptr;
    QLabel* label = nullptr;
    // Becomes null by itself if the box is destroyed elsewhere, for example together with its
    // parent.
    QPointer<OptionBox> opt;

signals:
    void tool_picked(const std::string& tool);
    void action(const QString& name);

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    void _tool_clicked(const std::string& tool);
    void _open_box(OptionBox* box, QPushButton* under);

    // Pointer position relative to the bar's corner; set only during a drag.
    std::optional<QPoint> drag_;
};

class OptionBox : public QWidget {
    Q_OBJECT
public:
    // The count matters only for the tool "selection", where it is shown as the number of selected
    // strokes.
    OptionBox(InkBar* bar, std::string tool, int count = 0);

    InkBar* bar;
    InkOverlay* ov;
    std::string tool;

private:
    // Not for "selection", which has no options.
    ToolOptions& opts();
    void rebuild();
    void header(const QString& text);
    void choice_row(const QString& title, const std::vector<std::pair<std::string, std::string>>& choices,
                    const std::string& current, std::function<void(const std::string&)> pick);
    void switch_row(const QString& text, bool on, std::function<void(bool)> set);
    void width_block(const QString& title = QStringLiteral("두께"));
    void color_block();
    void opacity_block(double ToolOptions::*field, const QString& title = QStringLiteral("투명도 (alpha)"));
    void selection_section(int count);

    QVBoxLayout* list_ = nullptr;
};

}  // namespace orvane
