/*
 * Works out how the app looks from the stored choices, the desktop portal's settings and the state
 * of the X11 compositor. Portal values arrive asynchronously over D-Bus, pass through
 * setzePortalwert and setzeSystem into portal_, and are merged with the stored choice when
 * erscheinung() is called; geaendert tells listeners to ask again. The compositor is followed
 * separately, by one object on the X connection and one on the session bus, which together lead to
 * zusammensetzerGeaendert. The application object must exist before the first call of instanz(),
 * because the constructor already looks at the X11 connection.
 */
#include "Kit/Darstellung.hpp"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QAbstractNativeEventFilter>
#include <QGuiApplication>

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <cstdlib>

#include <algorithm>

namespace zorvik {

namespace {

const QString portalDienst = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPfad = QStringLiteral("/org/freedesktop/portal/desktop");
const QString portalSchnittstelle = QStringLiteral("org.freedesktop.portal.Settings");
const QString aussehen = QStringLiteral("org.freedesktop.appearance");
const QString gnomeOberflaeche = QStringLiteral("org.gnome.desktop.interface");

// Compares the text with the rohwert of the listed values, so reading and writing share one table.
// The match is exact: "hell" gives Erscheinungsbild::hell, "Hell" gives no value. A new enumerator
// needs its case in rohwert and its entry in the array, or its text is not recognised.
template <class T, std::size_t N> std::optional<T> ausText(const QString& roh, const std::array<T, N>& alle) {
    for (T wert : alle)
        if (rohwert(wert) == roh)
            return wert;
    return std::nullopt;
}

// The portal wraps each value once more in a variant (Read) or not (the change signal).
QVariant auspacken(QVariant wert) {
    // A loop, so a plain value passes through untouched and a doubly wrapped one ends at its
    // content.
    while (wert.canConvert<QDBusVariant>() && wert.userType() == qMetaTypeId<QDBusVariant>())
        wert = wert.value<QDBusVariant>().variant();
    return wert;
}

} // namespace

QString rohwert(Oberflaeche wert) {
    switch (wert) {
    case Oberflaeche::glas:
        return QStringLiteral("glas");
    case Oberflaeche::getoent:
        return QStringLiteral("getoent");
    case Oberflaeche::deckend:
        return QStringLiteral("deckend");
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer. With no
    // default case the compiler can warn about a forgotten enumerator.
    return {};
}

QString rohwert(Erscheinungsbild wert) {
    switch (wert) {
    case Erscheinungsbild::system:
        return QStringLiteral("system");
    case Erscheinungsbild::hell:
        return QStringLiteral("hell");
    case Erscheinungsbild::dunkel:
        return QStringLiteral("dunkel");
    }
    return {};
}

QString rohwert(Reiter wert) {
    switch (wert) {
    case Reiter::kompression:
        return QStringLiteral("kompression");
    case Reiter::pdf:
        return QStringLiteral("pdf");
    case Reiter::aufnahme:
        return QStringLiteral("aufnahme");
    case Reiter::ton:
        return QStringLiteral("ton");
    case Reiter::monitor:
        return QStringLiteral("monitor");
    }
    return {};
}

std::optional<Oberflaeche> oberflaeche(const QString& roh) {
    return ausText(roh, alleOberflaechen);
}
std::optional<Erscheinungsbild> erscheinungsbild(const QString& roh) {
    return ausText(roh, alleErscheinungsbilder);
}
std::optional<Reiter> reiter(const QString& roh) {
    return ausText(roh, alleReiter);
}

Darstellung& Darstellung::instanz() {
    static Darstellung* darstellung = new Darstellung; // lives for the process, like the tokens
    return *darstellung;
}

// These two values are measured here; the rest keep their defaults until the portal answers. Blur
// is asked for only when a compositor runs, which otherwise saves up to two round trips to the X
// server.
Darstellung::Darstellung() {
    portal_.zusammensetzer = zusammensetzerLaeuft();
    portal_.unschaerfe = portal_.zusammensetzer && unschaerfeAngeboten();
}

// An override replaces the whole set, not single fields. portal_ is still updated underneath, so
// lifting the override shows the newest portal values at once.
Systemwerte Darstellung::systemwerte() const {
    return ueberschrieben_ ? *ueberschrieben_ : portal_;
}

Erscheinung Darstellung::erscheinung() const {
    const Systemwerte s = systemwerte();
    Erscheinung e;
    // The stored choice beats the desktop: hell on a dark desktop gives false, while system lets
    // the desktop's value through. The fields below have no stored choice and are copied.
    e.dunkel = erzwungen_ == Erscheinungsbild::system ? s.dunkel : erzwungen_ == Erscheinungsbild::dunkel;
    e.kontrast = s.kontrast;
    e.transparenzReduziert = s.transparenzReduziert;
    e.bewegungReduziert = s.bewegungReduziert;
    e.zusammensetzer = s.zusammensetzer;
    e.unschaerfe = s.unschaerfe;
    return e;
}

bool Darstellung::wendeAn(const Leser& leser) {
    const Erscheinungsbild gewollt =
        erscheinungsbild(leser(QStringLiteral("erscheinungsbild"))).value_or(Erscheinungsbild::system);
    const Oberflaeche stoff = oberflaeche(leser(QStringLiteral("material"))).value_or(Oberflaeche::glas);
    // The choices are compared, not the resolved looks: going from system to dunkel on a dark
    // desktop still counts as a change. A new material emits the signal too, but does not affect
    // the return value.
    const bool anders = gewollt != erzwungen_;
    const bool stoffAnders = stoff != material_;
    // Both members are set before the signal, so that listeners read the new values from
    // erscheinung() and material().
    erzwungen_ = gewollt;
    material_ = stoff;
    if (anders || stoffAnders)
        emit geaendert();
    return anders;
}

void Darstellung::ueberschreibe(std::optional<Systemwerte> werte) {
    // Taken before the assignment, because erscheinung() computes its result from the members on
    // each call.
    const Erscheinung vorher = erscheinung();
    ueberschrieben_ = werte;
    if (erscheinung() != vorher)
        emit geaendert();
}

// While an override is in force the look is equal before and after, so new portal values are
// stored without a signal. The same goes for a changed color-scheme while hell or dunkel is
// chosen.
void Darstellung::setzeSystem(const Systemwerte& werte) {
    const Erscheinung vorher = erscheinung();
    portal_ = werte;
    if (erscheinung() != vorher)
        emit geaendert();
}

void Darstellung::setzePortalwert(const QString& bereich, const QString& schluessel, const QVariant& roh) {
    const QVariant wert = auspacken(roh);
    // Starting from a copy lets one key change one field and keeps the compositor values found by
    // the constructor.
    Systemwerte neu = portal_;
    // A value that cannot be read as a number becomes 0 and so counts as no preference.
    // enable-animations has the opposite sense of its field, hence the negation there.
    if (bereich == aussehen && schluessel == QLatin1String("color-scheme"))
        neu.dunkel = wert.toUInt() == 1; // 0 no preference, 1 dark, 2 light
    else if (bereich == aussehen && schluessel == QLatin1String("contrast"))
        neu.kontrast = wert.toUInt() == 1;
    else if (bereich == gnomeOberflaeche && schluessel == QLatin1String("enable-animations"))
        neu.bewegungReduziert = !wert.toBool();
    else
        return;
    setzeSystem(neu);
}

void Darstellung::portalGeaendert(const QDBusMessage& nachricht) {
    const QList<QVariant> teile = nachricht.arguments();
    // The signal carries namespace, key and value; a message of another length is dropped before
    // the list is indexed.
    if (teile.size() == 3)
        setzePortalwert(teile[0].toString(), teile[1].toString(), teile[2]);
}

void Darstellung::beobachtePortal() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    // Subscribed before the values are read, so a change made during the reading still arrives as
    // a signal. The flag keeps later calls from subscribing again; after a failed attempt it stays
    // false and the next call tries once more.
    if (!beobachtet_) {
        beobachtet_ =
            bus.connect(portalDienst, portalPfad, portalSchnittstelle, QStringLiteral("SettingChanged"), this,
                        SLOT(portalGeaendert(QDBusMessage)));
        if (!beobachtet_)
            qWarning("Darstellung: Änderungen des Desktop-Portals lassen sich nicht beobachten");
    }
    const std::array<std::pair<QString, QString>, 3> schluessel{
        {{aussehen, QStringLiteral("color-scheme")},
         {aussehen, QStringLiteral("contrast")},
         {gnomeOberflaeche, QStringLiteral("enable-animations")}}};
    // One call per key, so a desktop that lacks one of them still delivers the others.
    for (const auto& [bereich, name] : schluessel) {
        QDBusMessage frage = QDBusMessage::createMethodCall(portalDienst, portalPfad, portalSchnittstelle,
                                                            QStringLiteral("Read"));
        frage << bereich << name;
        // The caller does not wait: the reply is handled in the event loop. After 2000 ms without
        // an answer the call ends as an error, and the value held so far stays.
        auto* waechter = new QDBusPendingCallWatcher(bus.asyncCall(frage, 2000), this);
        // The handler holds copies of the two names, because the array they come from is gone when
        // the reply arrives.
        connect(waechter, &QDBusPendingCallWatcher::finished, this,
                [this, bereich, name](QDBusPendingCallWatcher* w) {
                    QDBusPendingReply<QVariant> antwort = *w;
                    if (!antwort.isError())
                        setzePortalwert(bereich, name, antwort.value());
                    w->deleteLater();
                });
    }
}

Erscheinung erscheinungFuer(const QWidget* widget) {
    Erscheinung e = Darstellung::instanz().erscheinung();
    // The walk starts at the widget itself, and a null widget simply gets the app's appearance.
    // The property can turn dark on but not off, and it leaves contrast, motion and the compositor
    // fields alone.
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        if (w->property("zorvikDunkel").toBool()) {
            e.dunkel = true;
            break;
        }
    }
    return e;
}

namespace {

const QString kwinDienst = QStringLiteral("org.kde.KWin");
const QString kwinPfad = QStringLiteral("/Compositor");
const QString kwinSchnittstelle = QStringLiteral("org.kde.kwin.Compositing");

// KWin keeps its compositor selection while compositing is suspended (its shortcut, full-screen games):
// what it says on the session bus counts as well. Unknown while no KWin answers.
class KWinWache final : public QObject, protected QDBusContext {
    Q_OBJECT
public:
    explicit KWinWache(std::function<void()> geaendert) : geaendert_(std::move(geaendert)) {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected())
            return;
        // Matched by path and interface only: naming the service would have the bus asked for its owner
        // while this thread waits. The sender is checked against KWin's owner, asked without waiting.
        bus.connect(QString(), kwinPfad, kwinSchnittstelle, QStringLiteral("compositingToggled"), this,
                    SLOT(umgeschaltet(bool)));
        bus.connect(QString(), kwinPfad, QStringLiteral("org.freedesktop.DBus.Properties"),
                    QStringLiteral("PropertiesChanged"), this,
                    SLOT(eigenschaften(QString, QVariantMap, QStringList)));
        auto* dienst =
            new QDBusServiceWatcher(kwinDienst, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
        // When KWin restarts, the old owner's word no longer holds: the new bus name is stored,
        // the state returns to unknown and the new owner is asked. An empty name means that KWin
        // has left the bus.
        connect(dienst, &QDBusServiceWatcher::serviceOwnerChanged, this,
                [this](const QString&, const QString&, const QString& neu) {
                    besitzer_ = neu;
                    setze(std::nullopt);
                    if (!neu.isEmpty())
                        frageAktiv();
                });
        frageBesitzer();
    }

    std::optional<bool> aktiv() const { return aktiv_; }

private slots:
    // A signal that comes before the owner is known is dropped; frageAktiv fetches the state as
    // soon as the owner is found.
    void umgeschaltet(bool an) {
        if (vonKWin())
            setze(an);
    }
    void eigenschaften(const QString& schnittstelle, const QVariantMap& werte, const QStringList&) {
        const auto wert = werte.constFind(QStringLiteral("active"));
        // PropertiesChanged is sent on this path for other interfaces too, so the interface name
        // in the message has to be compared.
        if (vonKWin() && schnittstelle == kwinSchnittstelle && wert != werte.constEnd())
            setze(auspacken(*wert).toBool());
    }

private:
    // Another program on the bus could send the same signal; only KWin's word counts.
    bool vonKWin() const {
        // message() has meaning only during a D-Bus delivery, so calledFromDBus is tested first.
        // An incoming signal names its sender by unique name, of the form ":1.23", which is why
        // besitzer_ holds that and not the service name.
        return !besitzer_.isEmpty() && calledFromDBus() && message().service() == besitzer_;
    }

    void frageBesitzer() {
        QDBusMessage frage = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetNameOwner"));
        frage << kwinDienst;
        // The count is remembered, not raised. Asked at 0, an owner change heard meanwhile raises
        // it to at least 1 through setze, and the late reply no longer matches.
        const unsigned gefragt = stand_;
        auto* waechter =
            new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(frage, 2000), this);
        connect(waechter, &QDBusPendingCallWatcher::finished, this,
                [this, gefragt](QDBusPendingCallWatcher* w) {
                    QDBusPendingReply<QString> antwort = *w;
                    // An owner change heard meanwhile has already said who owns the name.
                    if (!antwort.isError() && gefragt == stand_ && besitzer_.isEmpty()) {
                        besitzer_ = antwort.value();
                        frageAktiv();
                    }
                    w->deleteLater();
                });
    }
    void frageAktiv() {
        QDBusMessage frage = QDBusMessage::createMethodCall(
            kwinDienst, kwinPfad, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        frage << kwinSchnittstelle << QStringLiteral("active");
        // Raising the count also outdates earlier questions: with one sent at 4 and the next at 5,
        // the first reply finds 4 against 5 and is dropped.
        const unsigned gefragt = ++stand_;
        auto* waechter =
            new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(frage, 2000), this);
        connect(waechter, &QDBusPendingCallWatcher::finished, this,
                [this, gefragt](QDBusPendingCallWatcher* w) {
                    QDBusPendingReply<QVariant> antwort = *w;
                    // A switch heard after the question is newer than its answer.
                    if (!antwort.isError() && gefragt == stand_)
                        setze(auspacken(antwort.value()).toBool());
                    w->deleteLater();
                });
    }
    void setze(std::optional<bool> wert) {
        // Counted before the comparison, because a signal that repeats the known value is still
        // newer than a reply under way.
        ++stand_;
        if (wert == aktiv_)
            return;
        // Stored before the callback runs, since the callback reads it back through aktiv().
        aktiv_ = wert;
        geaendert_();
    }

    std::function<void()> geaendert_;
    // Empty means unknown, which laeuft() treats as no objection.
    std::optional<bool> aktiv_;
    // KWin's unique bus name, empty while no owner is known.
    QString besitzer_;
    unsigned stand_ = 0;
};

// The compositor's hold on its selection, asked once and then followed through the XFixes events of
// Qt's own connection: a frame must not wait for a round trip to the server. Where KWin runs, its own
// word on compositing decides as well.
class Zusammensetzerwache final : public QAbstractNativeEventFilter {
public:
    explicit Zusammensetzerwache(xcb_connection_t* verbindung) : verbindung_(verbindung) {
        const QByteArray name = "_NET_WM_CM_S0";
        // The 0 makes the server create the atom if it does not exist yet, so the selection can be
        // watched before its first owner appears.
        if (auto* antwort = xcb_intern_atom_reply(
                verbindung, xcb_intern_atom(verbindung, 0, uint16_t(name.size()), name.constData()),
                nullptr)) {
            atom_ = antwort->atom;
            free(antwort);
        }
        const xcb_query_extension_reply_t* fixes = xcb_get_extension_data(verbindung, &xcb_xfixes_id);
        // Without the atom or XFixes, ereignis_ stays -1 and laeuft() asks the server on each call
        // instead.
        if (atom_ != XCB_ATOM_NONE && fixes && fixes->present) {
            // XFixes requires the client to negotiate a version before its other requests; the
            // answer itself is not used.
            if (auto* version = xcb_xfixes_query_version_reply(
                    verbindung, xcb_xfixes_query_version(verbindung, XCB_XFIXES_MAJOR_VERSION, 0), nullptr))
                free(version);
            const xcb_window_t wurzel = xcb_setup_roots_iterator(xcb_get_setup(verbindung)).data->root;
            // The second and third masks report an owner that vanishes without giving up the
            // selection. Without them a crashed compositor would still count as running.
            xcb_xfixes_select_selection_input(verbindung, wurzel, atom_,
                                              XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                                  XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                                  XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
            // The server assigns the extension's event numbers at run time, so the type is its
            // base plus the offset.
            ereignis_ = fixes->first_event + XCB_XFIXES_SELECTION_NOTIFY;
            qGuiApp->installNativeEventFilter(this);
        }
        // Asked after the events are selected, so that no change falls between the two.
        besetzt_ = frage();
        // Must exist before laeuft() reads it. The callback cannot run during this construction,
        // because KWinWache only sends its questions here and hears the answers in the event loop.
        kwin_ = new KWinWache([this] { pruefe(); });
        // The starting point for pruefe, so that the first event is reported only if it changes
        // the result.
        zuletzt_ = laeuft();
    }

    bool laeuft() {
        const bool besetzt = ereignis_ >= 0 ? besetzt_ : frage();
        // An owned selection counts as running unless KWin says that compositing is off; without
        // an owner KWin's word makes no difference.
        return besetzt && kwin_->aktiv().value_or(true);
    }

    bool nativeEventFilter(const QByteArray& art, void* nachricht, qintptr*) override {
        if (art != "xcb_generic_event_t")
            return false;
        const auto* ereignis = static_cast<const xcb_generic_event_t*>(nachricht);
        // The top bit marks events sent by another client and is not part of the type. Returning
        // false passes the event on to Qt.
        if ((ereignis->response_type & 0x7f) != ereignis_)
            return false;
        const auto* meldung = reinterpret_cast<const xcb_xfixes_selection_notify_event_t*>(ereignis);
        // Notifications about other selections, such as the clipboard, share this event type and
        // must reach Qt.
        if (meldung->selection != atom_)
            return false;
        besetzt_ = meldung->owner != XCB_NONE;
        pruefe();
        return true;
    }

private:
    // Reports changes of the combined result, not of its parts. KWin suspending while it keeps the
    // selection turns true into false and is reported; one compositor directly replacing another
    // is not.
    void pruefe() {
        const bool jetzt = laeuft();
        if (jetzt == zuletzt_)
            return;
        zuletzt_ = jetzt;
        // Windows that follow are rebuilt or reshaped: not inside Qt's event handling.
        QMetaObject::invokeMethod(
            &Darstellung::instanz(), [] { emit Darstellung::instanz().zusammensetzerGeaendert(); },
            Qt::QueuedConnection);
    }

    bool frage() const {
        if (atom_ == XCB_ATOM_NONE)
            return false;
        auto* besitzer =
            xcb_get_selection_owner_reply(verbindung_, xcb_get_selection_owner(verbindung_, atom_), nullptr);
        // A failed request counts as no compositor.
        if (!besitzer)
            return false;
        const bool laeuft = besitzer->owner != XCB_NONE;
        free(besitzer);
        return laeuft;
    }

    xcb_connection_t* verbindung_;
    xcb_atom_t atom_ = XCB_ATOM_NONE;
    int ereignis_ = -1;
    bool besetzt_ = false;
    bool zuletzt_ = false;
    KWinWache* kwin_ = nullptr;
};

} // namespace

bool zusammensetzerLaeuft() {
    // The interface is null on platforms other than X11. The watch is not created in that case, so
    // a call made too early does not spoil later ones.
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection())
        return false;
    // One per process, like the connection it listens on.
    static Zusammensetzerwache* wache = new Zusammensetzerwache(x11->connection());
    return wache->laeuft();
}

// Asks the server anew on each call and waits for the replies, so it does not belong in drawing
// code.
bool unschaerfeAngeboten() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection())
        return false;
    xcb_connection_t* verbindung = x11->connection();
    const QByteArray name = "_KDE_NET_WM_BLUR_BEHIND_REGION";
    // Only an existing atom can be announced; asking must not create it.
    auto atomAntwort = xcb_intern_atom_reply(
        verbindung, xcb_intern_atom(verbindung, 1, uint16_t(name.size()), name.constData()), nullptr);
    if (!atomAntwort)
        return false;
    const xcb_atom_t atom = atomAntwort->atom;
    free(atomAntwort);
    if (atom == XCB_ATOM_NONE)
        return false;
    const xcb_screen_t* schirm = xcb_setup_roots_iterator(xcb_get_setup(verbindung)).data;
    if (!schirm)
        return false;
    // The compositor announces the blur by setting the atom as a property of the root window.
    auto liste =
        xcb_list_properties_reply(verbindung, xcb_list_properties(verbindung, schirm->root), nullptr);
    if (!liste)
        return false;
    // The atoms lie inside the reply, so the search must be finished before the reply is freed.
    const xcb_atom_t* atome = xcb_list_properties_atoms(liste);
    const bool angeboten = std::find(atome, atome + xcb_list_properties_atoms_length(liste), atom) !=
                           atome + xcb_list_properties_atoms_length(liste);
    free(liste);
    return angeboten;
}

} // namespace zorvik

#include "Darstellung.moc"
