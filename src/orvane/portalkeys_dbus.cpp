/*
 * Binds global shortcuts through the desktop portal with Qt's D-Bus classes, without blocking the
 * interface thread. The steps chain through callbacks: the version query leads to CreateSession,
 * its Response to BindShortcuts, and that Response to `bound` and the listening for key presses. A
 * call that fails or a session that is refused ends the chain with an empty list. One request is
 * outstanding at a time, so a single request path and slot are enough. The object must stay alive
 * for keys to fire, and destroying it closes the session.
 */
#include "orvane/portalkeys.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QObject>
#include <QVariantMap>

#include "orvane/globalkeys.h"

namespace {

struct PortalShortcut {
    QString id;
    QVariantMap props;
};

// Writes the structure the portal expects for a shortcut, its id and a dictionary of properties.
// The reading operator below must keep the same order.
QDBusArgument& operator<<(QDBusArgument& arg, const PortalShortcut& s)
{
    arg.beginStructure();
    arg << s.id << s.props;
    arg.endStructure();
    return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, PortalShortcut& s)
{
    arg.beginStructure();
    arg >> s.id >> s.props;
    arg.endStructure();
    return arg;
}

}  // namespace

Q_DECLARE_METATYPE(PortalShortcut)

namespace orvane {

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kKeys = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");

// Tokens are unique in the process: a new set of keys may ask while an old one closes.
int next_token()
{
    static int n = 0;
    return ++n;
}

class DBusPortalKeys : public QObject, public PortalKeys {
    Q_OBJECT
public:
    DBusPortalKeys(const std::map<std::string, std::string>& bindings, std::function<void(std::vector<std::string>)> bound,
                   std::function<void(const std::string&)> fired)
        : bus_(QDBusConnection::sessionBus()), bindings_(bindings), bound_(std::move(bound)), fired_(std::move(fired))
    {
        // Qt can marshal the type and its list only once both are registered, so this comes before
        // any call that carries them.
        qDBusRegisterMetaType<PortalShortcut>();
        qDBusRegisterMetaType<QList<PortalShortcut>>();
    }

    ~DBusPortalKeys() override
    {
        // Sent without waiting for a reply, so destruction does not hang on a slow desktop.
        if (!session_.isEmpty())
            bus_.call(QDBusMessage::createMethodCall(kService, session_, QStringLiteral("org.freedesktop.portal.Session"),
                                                     QStringLiteral("Close")),
                      QDBus::NoBlock);
    }

    // Whether the desktop's portal has the interface at all, without waiting on it.
    void ask_version()
    {
        QDBusMessage get = QDBusMessage::createMethodCall(kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                          QStringLiteral("Get"));
        get << kKeys << QStringLiteral("version");
        // The watcher is a child of this object and the connection has it as context, so
        // destroying the keys early drops the callback. The desktop gets 5 seconds.
        auto* watch = new QDBusPendingCallWatcher(bus_.asyncCall(get, 5000), this);
        connect(watch, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
            w->deleteLater();
            if (w->isError()) {
                _give_up();
                return;
            }
            _create_session();
        });
    }

private slots:
    void on_session(uint code, const QVariantMap& results)
    {
        _stop_listening();
        const QVariant handle = results.value(QStringLiteral("session_handle"));
        // The handle is accepted as an object path or as a plain string.
        session_ = handle.canConvert<QDBusObjectPath>() ? handle.value<QDBusObjectPath>().path() : handle.toString();
        if (code != 0 || session_.isEmpty()) {
            _give_up();
            return;
        }
        QList<PortalShortcut> shortcuts;
        for (const auto& [action, label] : bindings_) {
            // A label for which there is no portal trigger is left out of the request, so its
            // action cannot be among the bound ones.
            const std::string trigger = portal_trigger(label);
            if (trigger.empty())
                continue;
            // The description falls back to the action's own id when it has no listed name.
            const auto name = NAMES().find(action);
            shortcuts.push_back(PortalShortcut{
                QString::fromStdString(action),
                {{QStringLiteral("description"),
                  QString::fromStdString(name == NAMES().end() ? action : name->second)},
                 {QStringLiteral("preferred_trigger"), QString::fromStdString(trigger)}}});
        }
        const QString token = _listen(SLOT(on_bound(uint, QVariantMap)));
        QDBusMessage bind = QDBusMessage::createMethodCall(kService, kPath, kKeys, QStringLiteral("BindShortcuts"));
        // The empty string is the parent window: none is named. The token must be the one _listen
        // returned, as the path listened on is built from it.
        bind << QVariant::fromValue(QDBusObjectPath(session_)) << QVariant::fromValue(shortcuts) << QString()
             << QVariantMap{{QStringLiteral("handle_token"), token}};
        _call(bind);
    }

    void on_bound(uint code, const QVariantMap& results)
    {
        _stop_listening();
        std::vector<std::string> actions;
        if (code == 0) {
            QList<PortalShortcut> shortcuts;
            // The list arrives still marshalled inside the variant and is unpacked with the
            // operator above.
            results.value(QStringLiteral("shortcuts")).value<QDBusArgument>() >> shortcuts;
            // Only ids that were asked for are reported; others in the answer are ignored.
            for (const PortalShortcut& s : shortcuts)
                if (bindings_.count(s.id.toStdString()))
                    actions.push_back(s.id.toStdString());
        }
        // Connected before `bound` is called, so presses are already heard when the caller learns
        // of the keys. With nothing bound there is nothing to hear.
        if (!actions.empty())
            bus_.connect(kService, kPath, kKeys, QStringLiteral("Activated"), this,
                         SLOT(on_activated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
        bound_(std::move(actions));
    }

    void on_activated(const QDBusObjectPath& session, const QString& id, qulonglong, const QVariantMap&)
    {
        // The signal comes from the portal's common path, so presses belonging to another session,
        // such as an older set of keys, are told apart by the session path.
        if (session.path() == session_)
            fired_(id.toStdString());
    }

private:
    void _create_session()
    {
        const QString token = _listen(SLOT(on_session(uint, QVariantMap)));
        QDBusMessage create = QDBusMessage::createMethodCall(kService, kPath, kKeys, QStringLiteral("CreateSession"));
        // Two separate tokens: the first names this request, the second the session that comes out
        // of it.
        create << QVariantMap{{QStringLiteral("handle_token"), token},
                              {QStringLiteral("session_handle_token"), QStringLiteral("orvane_keys_%1").arg(next_token())}};
        _call(create);
    }

    // Listens for the answer to the next request before asking, so that no answer comes first;
    // the request's token.
    QString _listen(const char* slot)
    {
        const QString token = QStringLiteral("orvane_%1").arg(next_token());
        // Bus name ":1.42" loses its colon and becomes "1_42", the form used in request paths.
        QString sender = bus_.baseService().mid(1);
        sender.replace(u'.', u'_');
        request_ = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
        // Kept because disconnecting needs the same path and slot as connecting. SLOT() gives a
        // string literal, so the pointer stays valid.
        slot_ = slot;
        bus_.connect(kService, request_, kRequest, QStringLiteral("Response"), this, slot);
        return token;
    }

    // Clearing the path makes a second call do nothing.
    void _stop_listening()
    {
        if (!request_.isEmpty())
            bus_.disconnect(kService, request_, kRequest, QStringLiteral("Response"), this, slot_);
        request_.clear();
    }

    // Only a failed call is handled here, after at most 10 seconds. A successful reply just means
    // that the request was taken; the outcome comes to the slot set by _listen.
    void _call(const QDBusMessage& message)
    {
        auto* watch = new QDBusPendingCallWatcher(bus_.asyncCall(message, 10000), this);
        connect(watch, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
            w->deleteLater();
            if (w->isError()) {
                _stop_listening();
                _give_up();
            }
        });
    }

    // However many failures lead here, `bound` gets the empty list from this method just once.
    void _give_up()
    {
        if (gave_up_)
            return;
        gave_up_ = true;
        bound_({});
    }

    QDBusConnection bus_;
    std::map<std::string, std::string> bindings_;
    std::function<void(std::vector<std::string>)> bound_;
    std::function<void(const std::string&)> fired_;
    QString session_;
    QString request_;
    const char* slot_ = nullptr;
    bool gave_up_ = false;
};

}  // namespace

std::unique_ptr<PortalKeys> PortalKeys::start(const std::map<std::string, std::string>& bindings,
                                              std::function<void(std::vector<std::string>)> bound,
                                              std::function<void(const std::string&)> fired)
{
    if (!QDBusConnection::sessionBus().isConnected())
        return nullptr;
    auto keys = std::make_unique<DBusPortalKeys>(bindings, std::move(bound), std::move(fired));
    // Returns before the desktop has answered; `bound` is called later from the event loop, so the
    // caller must keep that loop running.
    keys->ask_version();
    return keys;
}

}  // namespace orvane

#include "portalkeys_dbus.moc"
