#pragma once
// The ink overlay's life during a screen recording: opened over the recorded area when ink may
// be drawn there, watched while the desktop blends see-through windows, closed with the
// recording or when the blending stops; pass-through and clearing from every surface.
// Interface thread only.

#include <QObject>
#include <QPointer>
#include <QString>

class QTimer;

namespace orvane {

class Controller;
class InkOverlay;
struct Settings;

class InkControl : public QObject {
    Q_OBJECT
public:
    InkControl(Controller& controller, Settings& settings, QObject* parent = nullptr);

    // The overlay while it is open, else null.
    InkOverlay* overlay() const;

public slots:
    // Opens the overlay, or closes it when it is open; refused (with the reason) where ink
    // cannot lie over this recording.
    void toggle_ink();
    void close_ink();
    void ink_pass();
    void ink_clear();

signals:
    // Whether ink is on: the recording page's and the mini bar's buttons follow it.
    void shown(bool on);
    // Why ink did not open or had to close.
    void refused(const QString& text);

private:
    void _on_closed();

    Controller& controller_;
    Settings& settings_;  // the overlay keeps the tool choices in it
    QPointer<InkOverlay> overlay_;
    // While an overlay is open: whether the desktop still blends see-through windows.
    QTimer* watch_ = nullptr;
};

}  // namespace orvane
