#pragma once
// The transparent window laid over the captured area while ink is on: it turns mouse, pen and
// touch into strokes on the recording's drawing and shows them on the screen.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QPointer>
#include <QPointF>
#include <QTimer>
#include <QWidget>

#include "orvane/ink.h"
#include "orvane/inkbar.h"
#include "orvane/screen.h"
#include "orvane/settings.h"

class QLineEdit;

namespace orvane {

// Letters that pick a tool, typed without Ctrl.
const std::vector<std::pair<char, std::string>>& TOOL_KEYS();

class InkOverlay : public QWidget {
    Q_OBJECT
public:
    InkOverlay(std::shared_ptr<InkState> state, const Rect& rect, Settings& settings);
    ~InkOverlay() override;

    // Logical window point to capture pixels, and a logical width to capture pixels.
    std::pair<double, double> to_phys(const QPointF& p) const;
    double px(double width) const { return width * dpr; }

    void open();
    void close_overlay();
    void set_pass(bool on);
    void set_tool(const std::string& tool);
    void _action(const QString& name);

    void selection_color(const std::string& color);
    void selection_delete();
    void selection_copy();

    // The three input steps every pointer kind feeds; positions in logical coordinates.
    void begin(const QPointF& p, double pressure, const std::string& pointer);
    void move(const QPointF& p, double pressure, bool shift);
    void end();

    std::shared_ptr<InkState> state;
    Rect rect_phys;
    Settings& settings;
    ToolConfig cfg;
    std::string tool = "pen";
    bool passing = false;
    std::optional<Stroke> cur;
    std::pair<double, double> press{0, 0};
    std::vector<int> sel;
    std::optional<Stroke::Box> sel_box;
    std::optional<std::vector<std::pair<double, double>>> lasso;
    std::optional<std::pair<double, double>> drag_move;
    std::optional<std::pair<double, double>> erase_prev;
    std::optional<std::pair<double, double>> erase_cur;
    QPointer<QLineEdit> text_edit;
    double dpr = 1.0;
    QTimer timer;
    InkBar* bar = nullptr;
    bool tablet_active = false;

signals:
    void tool_changed(const std::string& tool);
    void closed();

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void tabletEvent(QTabletEvent* e) override;
    bool event(QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    void _place();
    void _erase(double x, double y);
    void _select(const std::vector<std::pair<double, double>>& path);
    // Whether the selection still names the strokes it was made of; dropped when not.
    bool _selection_valid();
    void _drop_selection();
    void _begin_text(const QPointF& p);
    void _commit_text();
    void _update_cursor();

    // The stroke being drawn, found again under the lock: the list may have changed under it.
    Stroke* _cur_in_state();
    // Tells the drawing whether screen copies hold its ink: on once the window is on the
    // screen, off at once. Only where the system could not keep the window out.
    void _mark_on_screen(bool on);

    std::pair<double, double> text_at_{0, 0};
    bool pass_pending_ = false;
    // The system could not keep the window out of screen copies: the recording holds it.
    bool recorded_ = false;
    // The selected strokes as they were when picked: a selection acts only while they still
    // stand at their positions.
    std::vector<Stroke> sel_strokes_;
};

}  // namespace orvane
