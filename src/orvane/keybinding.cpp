/*
 * Carries a key press from the Hotkeys object to the program's actions. bind builds that object
 * from the current settings and links its bridge to _fired, which turns the action's name into one
 * of this class's signals; drive links those signals to the controller, the shooter and the ink
 * control. The settings are held by reference, so they must outlive this object, and changed keys
 * take effect only at the next bind.
 */
#include "orvane/keybinding.h"

#include <utility>

#include "orvane/controller.h"
#include "orvane/hotkeys.h"
#include "orvane/inkcontrol.h"
#include "orvane/settings.h"
#include "orvane/shooter.h"

namespace orvane {

KeyBinding::KeyBinding(QWidget* window, const Settings& settings, QObject* parent)
    : QObject(parent), window_(window), settings_(settings)
{
}

// Defined here because destroying the unique_ptr needs the complete Hotkeys type, which the header
// only declares.
KeyBinding::~KeyBinding() = default;

// Replaces the Hotkeys object even when `on` is false, so a pointer taken from hotkeys() does not
// survive this call.
void KeyBinding::bind(bool on)
{
    hotkeys_.reset();  // uninstalls
    const Settings& s = settings_;
    hotkeys_ = std::make_unique<Hotkeys>(window_, std::map<std::string, std::string>{
                                                      {"toggle", s.hotkey_toggle},
                                                      {"pause", s.hotkey_pause},
                                                      {"marker", s.hotkey_marker},
                                                      {"shot", s.hotkey_shot},
                                                      {"ink", s.hotkey_ink},
                                                      {"ink_pass", s.hotkey_ink_pass},
                                                      {"ink_clear", s.hotkey_ink_clear},
                                                  });
    // Linked before install, so that nothing the bridge emits during it is lost.
    connect(&hotkeys_->bridge(), &HotkeyBridge::fired, this, &KeyBinding::_fired);
    connect(&hotkeys_->bridge(), &HotkeyBridge::changed, this, &KeyBinding::changed);
    if (on)
        hotkeys_->install();
    emit changed();
}

// Keeps the object, so hotkeys() stays non-null and start_hint can still ask it where the keys
// work.
void KeyBinding::unbind()
{
    if (hotkeys_)
        hotkeys_->uninstall();
}

QString KeyBinding::start_hint(int tab) const
{
    if (!settings_.hotkeys_enabled)
        return QStringLiteral("단축키 꺼짐");
    QString text = QString::fromStdString(tab == 2 ? settings_.hotkey_shot : settings_.hotkey_toggle);
    // The countdown is not mentioned for screenshots. With a toggle key of F9 and a countdown of
    // 3, tab 0 reads "F9 · 3초 뒤 시작".
    if (tab != 2 && settings_.countdown != 0)
        text += QStringLiteral(" · %1초 뒤 시작").arg(settings_.countdown);
    if (hotkeys_ && hotkeys_->window_only())
        text += QStringLiteral(" · 이 창 안에서만");
    return text;
}

QString KeyBinding::shot_hint() const
{
    return QStringLiteral("%1 · 녹화 중에도 같은 키로 찍는다").arg(QString::fromStdString(settings_.hotkey_shot));
}

// Meant for one call: the connections are not unique, so a second call would run each slot twice
// per press.
void KeyBinding::drive(Controller& controller, Shooter& shooter, InkControl& ink)
{
    Controller* c = &controller;
    connect(this, &KeyBinding::toggle, c, &Controller::toggle);
    connect(this, &KeyBinding::pause, c, &Controller::toggle_pause);
    connect(this, &KeyBinding::marker, c, [c] { c->add_marker(); });
    connect(this, &KeyBinding::shot, &shooter, &Shooter::screenshot);
    connect(this, &KeyBinding::ink, &ink, &InkControl::toggle_ink);
    connect(this, &KeyBinding::ink_pass, &ink, &InkControl::ink_pass);
    connect(this, &KeyBinding::ink_clear, &ink, &InkControl::ink_clear);
}

void KeyBinding::_fired(const QString& action)
{
    // The names must equal the map keys in bind; a name not listed here emits nothing.
    static const std::pair<const char*, void (KeyBinding::*)()> actions[] = {
        {"toggle", &KeyBinding::toggle}, {"pause", &KeyBinding::pause},       {"marker", &KeyBinding::marker},
        {"shot", &KeyBinding::shot},     {"ink", &KeyBinding::ink},           {"ink_pass", &KeyBinding::ink_pass},
        {"ink_clear", &KeyBinding::ink_clear},
    };
    for (const auto& [name, signal] : actions)
        if (action == QLatin1String(name))
            emit(this->*signal)();
}

}  // namespace orvane
