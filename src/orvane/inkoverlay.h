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
class QScreen;

namespace orvane {

// Why the pass-through is off where the overlay is embedded.
inline const QString kNoPassHere = QStringLiteral(
    "이 데스크톱에서는 필기 창 아래를 조작할 수 없다. 필기를 닫으면 아래 창을 쓸 수 있고, 그린 것은 영상에 남는다.");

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
    // A tool bar action by its name ("undo", "redo", "clear", …), from any surface.
    void act(const QString& name);

    void selection_color(const std::string& color);
    void selection_delete();
    void selection_copy();

    // The three input steps every pointer kind feeds; positions in logical coordinates. Moves
    // and the end count only from the pointer that began: a second pointer ends what the first
    // was doing and takes over.
    void begin(const QPointF& p, double pressure, const std::string& pointer);
    void move(const QPointF& p, double pressure, bool shift, const std::string& pointer = "mouse");
    void end(const std::string& pointer = "mouse");
    // Ends whatever the pointer is doing: the stroke being drawn gets its end (a laser then
    // fades), a drag, lasso or erase stops.
    void finish_input();

    const std::string& tool() const { return tool_; }
    // Presses go through to the windows below (set_pass).
    bool passing() const { return passing_; }
    // The selected strokes by identity, and the box around them as they stand now.
    const std::vector<std::uint64_t>& selection() const { return sel_; }
    const std::optional<Stroke::Box>& selection_box() const { return sel_box_; }

    std::shared_ptr<InkState> state;
    Rect rect_phys;
    Settings& settings;
    ToolConfig cfg;
    QPointer<QLineEdit> text_edit;
    double dpr = 1.0;
    InkBar* bar = nullptr;
    // Where top-level windows cannot be placed (Wayland): the window covers the recorded
    // area's whole screen, and the bar and its option box are drawn inside it. No pass-through
    // there: a tiling desktop takes a press that the window lets through as a move of it.
    const bool embedded;
    // The recorded area in window coordinates.
    QRect area;

signals:
    void tool_changed(const std::string& tool);
    void closed();
    // The desktop put the window on another screen than the recorded one; it has closed.
    void misplaced();

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
#if QT_CONFIG(tabletevent)
    // A Qt without tablet events (a build for Windows without Wintab) gets the pen as the mouse.
    void tabletEvent(QTabletEvent* e) override;
#endif
    bool event(QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    void _place();
    void _erase(double x, double y);
    void _select(const std::vector<std::pair<double, double>>& path);
    // Follows the selection's box to where its strokes stand; drops the selection (and its
    // option box) when one of them has gone. True while it stands.
    bool _selection_stands();
    void _drop_selection();
    void _begin_text(const QPointF& p);
    void _commit_text();
    void _update_cursor();

    // Tells the drawing whether screen copies hold its ink: on once the window is on the
    // screen, off at once. Only where the system could not keep the window out.
    void _mark_on_screen(bool on);

    std::string tool_ = "pen";
    bool passing_ = false;
    std::vector<std::uint64_t> sel_;
    std::optional<Stroke::Box> sel_box_;
    // The identity of the stroke being drawn, and where the press began.
    std::optional<std::uint64_t> cur_;
    std::pair<double, double> press_{0, 0};
    std::optional<std::vector<std::pair<double, double>>> lasso_;
    std::optional<std::pair<double, double>> drag_move_;
    std::optional<std::pair<double, double>> erase_prev_;
    std::optional<std::pair<double, double>> erase_cur_;
    // Repaints while something on the drawing moves with time.
    QTimer timer_;
    // A tablet pen is down: the mouse events Qt makes from it are not input of their own.
    bool tablet_active_ = false;
    std::pair<double, double> text_at_{0, 0};
    bool pass_pending_ = false;
    // The system could not keep the window out of screen copies: the recording holds it.
    bool recorded_ = false;
    // The pointer kind that began what is in progress; moves and ends of others are not its.
    std::string pointer_;
    QPointer<QScreen> wanted_;
};

}  // namespace orvane
