/*
 * Turns the configured key labels into action signals by whichever route the session allows: the
 * desktop's portal, system-wide keys matched among Qt's native events, or shortcuts of the window.
 * install() picks the route and records which labels were taken, refused or not understood. The
 * routes meet in bridge_.fired, which carries the action's key. uninstall() takes them down again
 * and also runs on destruction.
 */
#include "orvane/hotkeys.h"

#include <algorithm>

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QKeySequence>
#include <QWidget>

#include "orvane/portal.h"

namespace orvane {

namespace {
int filter_depth = 0;  // the interface thread's only
}  // namespace

class Hotkeys::Filter : public QAbstractNativeEventFilter {
public:
    explicit Filter(Hotkeys* owner) : owner_(owner) {}

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override
    {
        // A counter, not a flag: a nested pass that ends must not clear the mark of the outer one.
        ++filter_depth;
        const bool taken = _filter(type, message, result);
        --filter_depth;
        return taken;
    }

private:
    bool _filter(const QByteArray& type, void* message, qintptr* result)
    {
        const int id = owner_->keys_->match(std::string_view(type.constData(), static_cast<std::size_t>(type.size())), message);
        if (id == 0)
            return false;
        // A negative match skips this block but still returns true below: the event is swallowed
        // and no action fires.
        if (id > 0) {
            auto it = owner_->ids_.find(id);
            if (it == owner_->ids_.end())
                return false;
            // Acted on once the filter has returned: an action may open a dialog, whose own
            // event loop must not run inside the native event dispatch.
            QMetaObject::invokeMethod(
                &owner_->bridge_, [bridge = &owner_->bridge_, action = QString::fromStdString(it->second)] { emit bridge->fired(action); },
                Qt::QueuedConnection);
        }
        if (result)
            *result = 0;
        return true;
    }

    Hotkeys* owner_;
};

bool Hotkeys::filtering()
{
    return filter_depth > 0;
}

Hotkeys::Hotkeys(QWidget* window, std::map<std::string, std::string> given) : window_(window)
{
    // Every action gets a label, so later lookups by action find one; given keys that are not in
    // ACTIONS() are dropped. DEFAULTS() must cover each action that was not given a label, or at()
    // throws.
    for (const std::string& action : ACTIONS()) {
        auto it = given.find(action);
        bindings_[action] = it == given.end() || it->second.empty() ? DEFAULTS().at(action) : it->second;
    }
}

Hotkeys::~Hotkeys()
{
    uninstall();
}

void Hotkeys::install()
{
    // Also under XWayland, whose key grabs see only keys meant for X programs.
    if (wayland_session()) {
        window_only_ = true;
        // All keys work as window shortcuts at once, because the portal's answer comes through a
        // callback. An empty answer leaves window_only_ set.
        _fallback(nullptr);
        // The window's shortcuts stay: the desktop takes a bound key before any window sees it.
        portal_ = PortalKeys::start(
            bindings_,
            [this](std::vector<std::string> actions) {
                portal_answered_ = true;
                if (actions.empty())
                    return;
                window_only_ = false;
                global_ok_ = true;
                emit bridge_.changed();
            },
            [this](const std::string& action) { emit bridge_.fired(QString::fromStdString(action)); });
        return;
    }
    keys_ = GlobalKeys::create(_display_connection());
    if (!keys_) {
        _fallback(nullptr);
        return;
    }
    int id = 0;
    for (const std::string& action : ACTIONS()) {
        // Counted before parsing, so an id is the action's place in ACTIONS() from 1: if the
        // second label does not parse, the third action still has id 3. Zero stays free to mean no
        // match.
        ++id;
        const std::string& label = bindings_[action];
        const std::optional<KeyCombo> combo = parse(label);
        if (!combo) {
            invalid_.push_back(label);
            continue;
        }
        if (keys_->add(id, *combo)) {
            registered_.push_back(label);
            ids_[id] = action;
        } else {
            failed_.push_back(label);
        }
    }
    if (!ids_.empty()) {
        filter_ = std::make_unique<Filter>(this);
        QCoreApplication::instance()->installNativeEventFilter(filter_.get());
        global_ok_ = true;
        window_only_ = !keys_->reaches_other_programs();
    }
    if (!failed_.empty() || !invalid_.empty()) {
        // A separate list, because _fallback may append to invalid_ while it searches these
        // labels. Labels that parse() refused are included: QKeySequence may still read them.
        std::vector<std::string> labels = failed_;
        labels.insert(labels.end(), invalid_.begin(), invalid_.end());
        _fallback(&labels);
    }
}

void Hotkeys::_fallback(const std::vector<std::string>* labels)
{
    for (const std::string& action : ACTIONS()) {
        const std::string& label = bindings_[action];
        if (labels && std::find(labels->begin(), labels->end(), label) == labels->end())
            continue;
        QString text = QString::fromStdString(label);
        // Qt calls this key Meta: "Win+Shift+R" becomes "Meta+Shift+R".
        text.replace(QStringLiteral("Win+"), QStringLiteral("Meta+"), Qt::CaseInsensitive);
        const QKeySequence seq(text);
        if (seq.isEmpty()) {
            if (std::find(invalid_.begin(), invalid_.end(), label) == invalid_.end())
                invalid_.push_back(label);
            continue;
        }
        auto* sc = new QShortcut(seq, window_);
        sc->setContext(Qt::WindowShortcut);
        const QString key = QString::fromStdString(action);
        QObject::connect(sc, &QShortcut::activated, &bridge_, [this, key] { emit bridge_.fired(key); });
        shortcuts_.push_back(sc);
        // With a list given, the labels already stand in failed_ or invalid_.
        if (!labels)
            registered_.push_back(label);
    }
}

void Hotkeys::uninstall()
{
    portal_.reset();
    if (keys_)
        keys_->remove_all();
    if (filter_) {
        // Qt holds a bare pointer to the filter, so it is taken off before it is destroyed.
        QCoreApplication::instance()->removeNativeEventFilter(filter_.get());
        filter_.reset();
    }
    for (const QPointer<QShortcut>& sc : shortcuts_) {
        // Null when the window, their parent, has already deleted its shortcuts.
        if (sc) {
            // deleteLater waits for the event loop; disabled, the shortcut cannot fire in the
            // meantime.
            sc->setEnabled(false);
            sc->deleteLater();
        }
    }
    shortcuts_.clear();
}

}  // namespace orvane
