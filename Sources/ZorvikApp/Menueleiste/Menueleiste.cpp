#include "Menueleiste/Menueleiste.hpp"

#include "Fenster/Fenster.hpp"
#include "Fenster/Liste.hpp"
#include "Island/X11Fenster.hpp"
#include "Kit/Darstellung.hpp"
#include "Kit/Grund.hpp"
#include "Kit/Kitstil.hpp"
#include "Kit/Knoepfe.hpp"
#include "Kit/Zeigen.hpp"
#include "Kit/Zorviksymbol.hpp"
#include "Menueleiste/Klickhorcher.hpp"
#include "PDF/PDFSammlung.hpp"
#include "Fenster/Glasfenster.hpp"
#include "Shell/Ablage.hpp"
#include "Shell/Beenden.hpp"
#include "Shell/Bildschirmbuehne.hpp"
#include "Shell/Kuerzel.hpp"
#include "Shell/Sprache.hpp"
#include "Rundgang/Ueber.hpp"
#include "Sitzung/Automatik.hpp"
#include "Sitzung/Sitzung.hpp"

#include <QApplication>
#include <QBoxLayout>
#include <QClipboard>
#include <QCursor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QLoggingCategory>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainterPath>
#include <QPixmapCache>
#include <QScreen>
#include <QShortcut>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace zorvik {

namespace {

// Off unless asked for (QT_LOGGING_RULES="zorvik.menueleiste.debug=true"): clicks, and where the open
// panel's buttons are, so a test desktop can click them.
Q_LOGGING_CATEGORY(leistenProtokoll, "zorvik.menueleiste", QtInfoMsg)

void imHauptfaden() {
    Q_ASSERT(QThread::currentThread() == QCoreApplication::instance()->thread());
}

bool aufX11() {
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

} // namespace

FensterPanel::FensterPanel(QWidget* eltern)
    : QWidget(eltern, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setWindowTitle(QStringLiteral("Zorvik"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    if (!aufX11() || zusammensetzerLaeuft())
        setAttribute(Qt::WA_TranslucentBackground);
}

void FensterPanel::showEvent(QShowEvent* ereignis) {
    X11Fenster::bereiteVor(this);
    bitteUmUnschaerfeDahinter(size());
    QWidget::showEvent(ereignis);
}

void FensterPanel::bitteUmUnschaerfeDahinter(const QSize& groesse) {
    // Glass reads as frosted where the compositor blurs behind the rounded panel.
    if (X11Fenster::aktiv() && testAttribute(Qt::WA_TranslucentBackground))
        bitteUmUnschaerfe(this, rundeRegion(QRect(QPoint(), groesse), 18));
}

void FensterPanel::resizeEvent(QResizeEvent* ereignis) {
    if (testAttribute(Qt::WA_WState_Created))
        bitteUmUnschaerfeDahinter(ereignis->size());
    // Without a compositor the rounded corners are cut out of the window itself.
    if (X11Fenster::aktiv() && !testAttribute(Qt::WA_TranslucentBackground)) {
        QPainterPath form;
        form.addRoundedRect(QRectF(rect()), 18, 18);
        setMask(QRegion(form.toFillPolygon().toPolygon()));
    }
    QWidget::resizeEvent(ereignis);
}

void FensterPanel::keyPressEvent(QKeyEvent* ereignis) {
    if (ereignis->key() == Qt::Key_Escape && schliesse) {
        schliesse();
        return;
    }
    QWidget::keyPressEvent(ereignis);
}

namespace {
// A name as a menu shows it: an "&" in it is a character, not the mark of a shortcut letter.
QString alsText(QString name) {
    return name.replace(QLatin1Char('&'), QStringLiteral("&&"));
}
} // namespace

QString zuletztWort(const Zustand& zustand) {
    return std::visit(
        [](const auto& z) -> QString {
            using T = std::decay_t<decltype(z)>;
            if constexpr (std::is_same_v<T, zustand::Verkleinert> || std::is_same_v<T, zustand::Aufgenommen>)
                return t(Groesse::ersparnis(z.vorher, z.nachher));
            else if constexpr (std::is_same_v<T, zustand::OrtEntfernt>)
                return t(QStringLiteral("Ort entfernt"));
            else if constexpr (std::is_same_v<T, zustand::SchonKomprimiert>)
                return t(QStringLiteral("lohnt sich nicht"));
            else if constexpr (std::is_same_v<T, zustand::Uebersprungen>)
                return t(QString::fromUtf8("übersprungen"));
            else if constexpr (std::is_same_v<T, zustand::Fehler>)
                return t(QStringLiteral("Fehler"));
            else if constexpr (std::is_same_v<T, zustand::Wartet>)
                return t(QStringLiteral("wartet"));
            else if constexpr (std::is_same_v<T, zustand::Laeuft>)
                return t(QString::fromUtf8("läuft"));
            else
                return t(QStringLiteral("pausiert"));
        },
        zustand);
}

Menueleiste::Menueleiste(Sitzung& sitzung, QObject* eltern) : QObject(eltern), sitzung_(&sitzung) {
    imHauptfaden();
    qApp->installEventFilter(this);
    panel_ = std::make_unique<FensterPanel>();
    panel_->schliesse = [this] { schliesse(); };
    auto* huelle = new QVBoxLayout(panel_.get());
    huelle->setContentsMargins(0, 0, 0, 0);
    // The panel's place and size are set by `passeGroesseAn` alone: a layout left to size the window
    // grows it from its top left, away from the bar it stands on.
    huelle->setSizeConstraint(QLayout::SetNoConstraint);
    Fenster::Aufbau aufbau;
    aufbau.sitzung = &sitzung;
    aufbau.einstellungen = [this] {
        schliesse();
        zeigeEinstellungen();
    };
    aufbau.beenden = [] { beendeApp(); };
    aufbau.nimmAuf = [this](Aufnahmeart art) {
        schliesse();
        nimmAuf(art);
    };
    fenster_ = new Fenster(std::move(aufbau), panel_.get());
    huelle->addWidget(fenster_);
    panel_->resize(fenster_->sizeHint());
    connect(fenster_, &Fenster::groesseGeaendert, this, &Menueleiste::passeGroesseAn);
    // A new tab or rebuilt content lays the view out anew; the lines follow once that settles.
    meldeKnoepfeInRuhe(leistenProtokoll, *panel_, fenster_, 250);
    // The keys the menu names act in the open panel, as Ctrl+O does.
    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma), panel_.get()), &QShortcut::activated, this,
            [this] {
                schliesse();
                zeigeEinstellungen();
            });
    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), panel_.get()), &QShortcut::activated, this,
            [] { beendeApp(); });

    kontext_.reset(new QMenu);
    kontext_->setTitle(QStringLiteral("Zorvik"));
    // Before each showing, also when a tray host asks for the exported menu.
    connect(kontext_.get(), &QMenu::aboutToShow, this, [this] {
        // A host that shows the exported menu itself tells of the right click only so: during a
        // recording it ends the recording, as any click on the icon does.
        if (stoppeAufnahme()) {
            // Where the menu is ours (XEmbed), it does not stay either.
            QTimer::singleShot(0, kontext_.get(), &QMenu::hide);
            return;
        }
        fuelleMenue(*kontext_);
    });
    fuelleMenue(*kontext_);

    zeigeDatei = [](const Pfad& datei) { Zeigen::imDateimanager({datei}); };

    folge_ = new QTimer(this);
    folge_->setSingleShot(true);
    folge_->setInterval(300);
    connect(folge_, &QTimer::timeout, this, &Menueleiste::folgeLeiste);
    if (Bildschirmbuehne::echt()) {
        // The icon comes when a tray does; a minute without one, and the user hears how to get in.
        wirt_ = new Leistenwirt(this);
        wirt_->suche([this](Leistenwirt::Art art) {
            qCDebug(leistenProtokoll) << "Leiste gefunden" << int(art);
            richteSymbolEin();
        });
        ohneLeiste_ = new QTimer(this);
        ohneLeiste_->setSingleShot(true);
        ohneLeiste_->setInterval(leistenFrist());
        connect(ohneLeiste_, &QTimer::timeout, this, [this] {
            if (symbol_)
                return;
            // Once the notification is gone, the panel is the one place left to say how to come back.
            fenster_->setzeHinweis(ohneLeisteTitel(), ohneLeisteText());
            meldeOhneLeiste();
        });
        ohneLeiste_->start();
    } else {
        richteSymbolEin();
    }
    // The icon follows the session's work and the automation's state; the stored switch reaches it
    // through the shell's settings handling.
    for (auto signal :
         {&Sitzung::stapelGeaendert, &Sitzung::aufnahmeLaeuftGeaendert, &Sitzung::automatikFehlerGeaendert,
          &Sitzung::automatikLesefehlerGeaendert, &Sitzung::automatikOrdnerFehltGeaendert})
        connect(&sitzung, signal, this, &Menueleiste::aktualisiereSymbol, Qt::QueuedConnection);
    connect(&sitzung, &Sitzung::alleGeaendert, this, &Menueleiste::erneuereMenue);
    connect(&Darstellung::instanz(), &Darstellung::geaendert, this, &Menueleiste::aktualisiereSymbol);
}

void Menueleiste::richteSymbolEin() {
    if (symbol_)
        return;
    fenster_->setzeHinweis({}, {});
    symbol_ = new QSystemTrayIcon(this);
    symbol_->setContextMenu(kontext_.get());
    // Exported from now on: the entries name no keys there. They lose them in place, so the host is told
    // of changed entries, not of a new menu.
    if (menueExportiert())
        for (QAction* aktion : kontext_->actions())
            aktion->setShortcut(QKeySequence());
    connect(symbol_, &QSystemTrayIcon::activated, this, &Menueleiste::geklickt);
    aktualisiereSymbol();
    if (!Bildschirmbuehne::echt())
        return;
    symbol_->show();
    sucheTrayfenster();
    // Docked, the bar can be read; it is read again whenever the icon is docked anew or repainted (a bar
    // that changes its colour draws the icon's ground anew). No timer: at rest the app stays asleep.
    folge_->start();
}

void Menueleiste::sucheTrayfenster() {
    // Qt makes its window for the docked icon once a tray has taken it, which may come later.
    if (trayfenster_)
        return;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->inherits("QSystemTrayIconSys") || w->objectName() == QLatin1String("QSystemTrayIconSys")) {
            trayfenster_ = w;
            w->installEventFilter(this);
        }
}

void Menueleiste::folgeLeiste() {
    sucheTrayfenster();
    const std::optional<QColor> grund = leistengrund();
    if (grund == leistengrund_)
        return;
    qCDebug(leistenProtokoll) << "Leistengrund" << (grund ? grund->name() : QStringLiteral("unbekannt"));
    leistengrund_ = grund;
    // A pulse redraws the icon twenty times a second anyway.
    if (!puls_)
        pulsSchritt();
}

std::optional<QRect> Menueleiste::symbolgeometrie() const {
    if (!symbol_)
        return std::nullopt;
    const QRect g = symbol_->geometry();
    if (!g.isValid() || g.isEmpty())
        return std::nullopt;
    QScreen* schirm = QGuiApplication::screenAt(g.center());
    if (!schirm)
        return std::nullopt;
    const bool sichtbar = !Bildschirmbuehne::echt() || !aufX11() || !trayfenster_ ||
                          X11Fenster::sichtbar(trayfenster_->winId());
    return symbolrahmen(g, sichtbar, schirm->geometry(), schirm->availableGeometry());
}

std::optional<QColor> Menueleiste::leistengrund() const {
    // XEmbed trays show the icon as a window on the bar: the bar is what lies around it.
    if (!aufX11() || !Bildschirmbuehne::echt())
        return std::nullopt;
    const std::optional<QRect> rahmen = symbolgeometrie();
    if (!rahmen)
        return std::nullopt;
    const QRect g = *rahmen;
    QScreen* schirm = QGuiApplication::screenAt(g.center());
    if (!schirm)
        return std::nullopt;
    const QRect ring = g.adjusted(-2, -2, 2, 2).intersected(schirm->geometry());
    const QRect lokal = ring.translated(-schirm->geometry().topLeft());
    const QImage bild = schirm->grabWindow(0, lokal.x(), lokal.y(), lokal.width(), lokal.height()).toImage();
    if (bild.isNull())
        return std::nullopt;
    // The most frequent colour of the ring outside the icon.
    QHash<QRgb, int> zaehler;
    const QRect innen = g.translated(-ring.topLeft());
    for (int y = 0; y < bild.height(); ++y)
        for (int x = 0; x < bild.width(); ++x)
            if (!innen.contains(x, y))
                ++zaehler[bild.pixel(x, y) | 0xff000000u];
    if (zaehler.isEmpty())
        return std::nullopt;
    auto haeufigste = zaehler.constBegin();
    for (auto it = zaehler.constBegin(); it != zaehler.constEnd(); ++it)
        if (it.value() > haeufigste.value())
            haeufigste = it;
    return QColor::fromRgb(haeufigste.key());
}

Menueleiste::~Menueleiste() {
    // The menu and the icon go below and send events on their way; a half-gone filter must not see them.
    qApp->removeEventFilter(this);
    if (trayfenster_)
        trayfenster_->removeEventFilter(this);
    horcher_.reset();
    if (symbol_)
        symbol_->setContextMenu(nullptr);
    delete symbol_;
    symbol_ = nullptr;
}

Symbolzustand Menueleiste::zustand() const {
    Symbolzustand z;
    if (!sitzung_)
        return z;
    z.arbeitet = sitzung_->stapel().has_value() || sitzung_->aufnahmeLaeuft();
    z.an = sitzung_->einstellungen()->wahrheit(QStringLiteral("automatik")).value_or(true);
    z.wirkt = sitzung_->automatikWirkt();
    z.updateBereit = updateBereit && updateBereit();
    return z;
}

void Menueleiste::aktualisiereSymbol() {
    imHauptfaden();
    // Unknown where the icon is (no tray, a host that draws it itself, a hidden stand-in): no old colour.
    leistengrund_ = leistengrund();
    const Symbolzustand z = zustand();
    beschriftung_ = t(z.beschriftung());
    if (symbol_)
        symbol_->setToolTip(beschriftung_);
    // Every settings change comes here: the menu's check marks and keys follow.
    erneuereMenue();
    pulsAus_ = !z.arbeitet;
    if (z.arbeitet && !puls_ && !Darstellung::instanz().erscheinung().bewegungReduziert) {
        pulsBeginn_.start();
        puls_ = new QTimer(this);
        puls_->setInterval(50);
        connect(puls_, &QTimer::timeout, this, &Menueleiste::pulsSchritt);
        puls_->start();
    }
    pulsSchritt();
}

void Menueleiste::pulsSchritt() {
    const Pulsschritt schritt =
        zorvik::pulsSchritt(pulsBeginn_.isValid() ? pulsBeginn_.elapsed() / 1000.0 : 0, puls_ != nullptr,
                            Darstellung::instanz().erscheinung().bewegungReduziert, pulsAus_);
    if (schritt.stoppe && puls_) {
        puls_->stop();
        puls_->deleteLater();
        puls_ = nullptr;
        // The pulse's steps are not needed again until the next work: only the resting icon stays. Qt's
        // pixmap cache holds every frame the tray drew (under a new key for each new icon, up to 10 MB)
        // and would keep them all.
        bilder_.clear();
        QPixmapCache::clear();
    }
    deckkraft_ = schritt.deckkraft;
    const bool wirkt = sitzung_ && sitzung_->automatikWirkt();
    if (symbol_)
        symbol_->setIcon(symbolbild(wirkt, deckkraft_, updateBereit && updateBereit()));
}

QIcon Menueleiste::symbolbild(bool an, double deckkraft, bool update) const {
    // Tray hosts draw icons as they are: the colour stands out from the bar, an update tints it.
    const QColor farbe = symbolfarbe(leistengrund_, Darstellung::instanz().erscheinung().dunkel, update);
    // Where the bar is not known, one form that reads on light and dark bars alike.
    std::optional<Zweifarbig> zwei;
    if (!leistengrund_ && Bildschirmbuehne::echt())
        zwei = zweifarbig(update);
    const QString schluessel = QStringLiteral("%1-%2-%3-%4")
                                   .arg(int(an))
                                   .arg(Zorviksymbol::stufe(deckkraft))
                                   .arg(farbe.name())
                                   .arg(zwei ? zwei->hell.name() : QString());
    auto it = bilder_.constFind(schluessel);
    if (it != bilder_.constEnd())
        return *it;
    QIcon icon;
    const SymbolbildZeiger bild = Zorviksymbol::puls(an, deckkraft);
    for (int pixel : {16, 22, 24, 32, 48, 64}) {
        QImage gemalt = symbolbildFuerLeiste(*bild, pixel / 18.0, farbe, zwei);
        gemalt.setDevicePixelRatio(1);
        icon.addPixmap(QPixmap::fromImage(gemalt));
    }
    bilder_.insert(schluessel, icon);
    return icon;
}

bool Menueleiste::offen() const {
    return Bildschirmbuehne::sichtbar(panel_.get());
}

void Menueleiste::geklickt(QSystemTrayIcon::ActivationReason grund) {
    imHauptfaden();
    qCDebug(leistenProtokoll) << "Symbol geklickt" << grund;
    if (!sitzung_)
        return;
    // A click during a screen recording ends the recording, nothing else; an XEmbed tray has popped the
    // menu up on the press already.
    if (stoppeAufnahme()) {
        kontext_->hide();
        return;
    }
    if (grund == QSystemTrayIcon::Context) {
        zeigeMenue();
        return;
    }
    // A quick second click reaches the icon as a double click: it toggles all the same.
    if (grund != QSystemTrayIcon::Trigger && grund != QSystemTrayIcon::DoubleClick)
        return;
    if (offen()) {
        schliesse();
        return;
    }
    // Where the tray hides the icon's place, the guard closed the panel on this very click already.
    if (wacheSchloss_.isValid() && wacheSchloss_.elapsed() < 400)
        return;
    oeffne(true);
}

bool Menueleiste::stoppeAufnahme() {
    if (!sitzung_ || !sitzung_->stoppeVideo)
        return false;
    std::function<void()> stoppe = std::move(sitzung_->stoppeVideo);
    sitzung_->stoppeVideo = nullptr;
    stoppe();
    return true;
}

void Menueleiste::oeffne(bool fokus) {
    imHauptfaden();
    if (!sitzung_)
        return;
    sitzung_->pruefePapierkorb();
    if (oeffnet)
        oeffnet();
    // A closed panel keeps no rows in its list.
    fenster_->kompression()->liste()->bereite();
    // Laid out before it is measured: a view built while hidden may not have its height yet.
    if (fenster_->layout())
        fenster_->layout()->activate();
    const QSize groesse = fenster_->sizeHint();
    const QPoint zeiger = QCursor::pos();
    const std::optional<QRect> symbolRahmen = symbolgeometrie();
    QScreen* schirm = QGuiApplication::screenAt(symbolRahmen ? symbolRahmen->center() : zeiger);
    if (!schirm)
        schirm = QGuiApplication::primaryScreen();
    if (!schirm)
        return;
    const Panellage platz =
        panellage(symbolRahmen, zeiger, schirm->geometry(), schirm->availableGeometry(), groesse);
    untenFest_ = platz.untenFest;
    verfuegbar_ = schirm->availableGeometry();
    // Inside the free area at the opening already, not only after the first resize.
    anker_ = panelrahmen(platz.rahmen, groesse, untenFest_, verfuegbar_);
    panel_->setGeometry(anker_);
    // Opened by the user, the panel takes the keys, as tray popups do; opened by itself (files handed
    // over) it leaves them where they are.
    vorherAktiv_ = fokus ? X11Fenster::aktivesFenster() : 0;
    panel_->setAttribute(Qt::WA_ShowWithoutActivating, !fokus);
    Bildschirmbuehne::zeige(panel_.get());
    if (fokus && Bildschirmbuehne::echt())
        panel_->activateWindow();

    wache_ = Klickwache{};
    hoereAuf();
    if (aufX11()) {
        horcher_ = Klickhorcher::starte([this](const Klick& klick) { nimmKlick(klick, lage()); });
        if (horcher_)
            wache_.offenSeit = horcher_->jetzt();
        qCDebug(leistenProtokoll) << "Klickwache" << (horcher_ ? "hört" : "ohne X-Eingabe")
                                  << wache_.offenSeit;
    }
}

void Menueleiste::oeffneMitFokus() {
    imHauptfaden();
    if (!offen())
        oeffne(true);
    // The request did not come with the user's click on one of our windows: the window manager is asked
    // as a pager asks, which it grants.
    if (Bildschirmbuehne::echt() && aufX11() && offen())
        X11Fenster::aktiviere(panel_->winId());
}

QString Menueleiste::ohneLeisteTitel() {
    return t(QStringLiteral("Zorvik läuft ohne Symbol"));
}

QString Menueleiste::ohneLeisteText() {
    return t(QStringLiteral("Keine Leiste nimmt das Symbol auf. Zorvik erneut starten öffnet das Fenster."));
}

std::chrono::milliseconds Menueleiste::leistenFrist() {
    bool zahl = false;
    const int ms = qEnvironmentVariableIntValue("ZORVIK_LEISTENFRIST_MS", &zahl);
    return zahl && ms > 0 ? std::chrono::milliseconds(ms) : std::chrono::minutes(1);
}

void Menueleiste::meldeOhneLeiste() {
    qCDebug(leistenProtokoll) << "Keine Leiste";
    // The desktop's notification names the way in; where no notification service answers, the panel
    // opens once by itself.
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.connect(QString(), QStringLiteral("/org/freedesktop/Notifications"),
                QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("ActionInvoked"), this,
                SLOT(benachrichtigungGewaehlt(uint, QString)));
    auto nachricht = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    nachricht << QStringLiteral("Zorvik") << uint(0) << bundleKennung() << ohneLeisteTitel()
              << ohneLeisteText() << QStringList{QStringLiteral("default"), t(QStringLiteral("Öffnen"))}
              << QVariantMap{} << int(-1);
    auto* warter = new QDBusPendingCallWatcher(bus.asyncCall(nachricht, 10000), this);
    connect(warter, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusPendingReply<uint> antwort = *w;
        if (antwort.isError()) {
            qCDebug(leistenProtokoll) << "Keine Benachrichtigung:" << antwort.error().message();
            if (!symbol_)
                oeffneMitFokus();
            return;
        }
        benachrichtigung_ = antwort.value();
    });
}

void Menueleiste::benachrichtigungGewaehlt(uint kennung, const QString& aktion) {
    if (kennung != 0 && kennung == benachrichtigung_ && aktion == QLatin1String("default"))
        oeffneMitFokus();
}

void Menueleiste::schliesse() {
    imHauptfaden();
    // The keys go back to the window that had them, unless the user has moved on to another meanwhile.
    const bool zurueck = vorherAktiv_ && offen() && panel_->isActiveWindow();
    Bildschirmbuehne::verberge(panel_.get());
    fenster_->kompression()->liste()->gibFrei();
    hoereAuf();
    if (zurueck)
        X11Fenster::aktiviere(vorherAktiv_);
    vorherAktiv_ = 0;
}

void Menueleiste::hoereAuf() {
    // The guard closes the panel from inside the listener's own reading loop: it goes once that ends.
    if (horcher_) {
        horcher_->verstumme();
        horcher_.release()->deleteLater();
    }
}

Klickwache::Lage Menueleiste::lage() const {
    Klickwache::Lage lage;
    const QPoint zeiger = QCursor::pos();
    const std::optional<QRect> g = symbolgeometrie();
    lage.aufSymbol = g && g->contains(zeiger);
    lage.eigenesFenster = QApplication::topLevelAt(zeiger) != nullptr || QApplication::activePopupWidget() ||
                          QApplication::activeModalWidget();
    lage.pdfLaeuft = PDFSammlung::aktuell().laeuft();
    lage.sichtbar = offen();
    return lage;
}

bool Menueleiste::eventFilter(QObject* ziel, QEvent* ereignis) {
    if (ziel == trayfenster_.data()) {
        switch (ereignis->type()) {
        // Docked anew (a restarted tray), moved in the bar, or drawn again over a repainted bar.
        case QEvent::Show:
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Paint:
        case QEvent::WinIdChange:
            folge_->start();
            break;
        default:
            break;
        }
    }
    if (ziel == kontext_.get() && ereignis->type() == QEvent::KeyPress)
        return tasteImMenue(*static_cast<QKeyEvent*>(ereignis));
    switch (ereignis->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
        if (ziel->isWindowType()) {
            eigeneKlicks_[naechsterKlick_] = static_cast<QMouseEvent*>(ereignis)->timestamp();
            naechsterKlick_ = (naechsterKlick_ + 1) % eigeneKlicks_.size();
        }
        break;
    default:
        break;
    }
    return false;
}

bool Menueleiste::tasteImMenue(const QKeyEvent& taste) {
    // Qt matches the keys of a popup's own entries only where the popup hangs from a window's menu: in the
    // icon's menu the keys it names act here, as they would in the open panel.
    const QKeySequence gedrueckt(
        QKeyCombination(taste.modifiers() & ~Qt::KeypadModifier, Qt::Key(taste.key())));
    for (QAction* aktion : kontext_->actions()) {
        if (aktion->isSeparator() || !aktion->isEnabled() || !aktion->isVisible() ||
            aktion->shortcut().isEmpty() || aktion->shortcut().matches(gedrueckt) != QKeySequence::ExactMatch)
            continue;
        kontext_->hide();
        // After this key has been handled: the entry may open windows or quit.
        QTimer::singleShot(0, aktion, &QAction::trigger);
        return true;
    }
    return false;
}

void Menueleiste::nimmKlick(const Klick& klick, const Klickwache::Lage& gesehen) {
    imHauptfaden();
    Klickwache::Lage lage = gesehen;
    // Where the pointer is now may no longer be where the click landed: Qt may have handled the click first
    // and the panel changed its size for it. A click Qt gave to one of our windows was ours.
    const auto zeit = static_cast<quint64>(std::llround(klick.zeit * 1000));
    if (!lage.eigenesFenster && zeit != 0)
        lage.eigenesFenster =
            std::find(eigeneKlicks_.begin(), eigeneKlicks_.end(), zeit) != eigeneKlicks_.end();
    qCDebug(leistenProtokoll) << "Klick" << int(klick.art) << klick.zeit << klick.zaehler << klick.dateien
                              << "Symbol" << lage.aufSymbol << "eigen" << lage.eigenesFenster << "PDF"
                              << lage.pdfLaeuft << "offen" << lage.sichtbar;
    if (wache_.nimm(klick, lage)) {
        // Where the tray tells the icon's place, its own clicks never reach this point.
        if (!symbolgeometrie())
            wacheSchloss_.start();
        schliesse();
    }
}

void Menueleiste::passeGroesseAn(QSize groesse) {
    // While hidden nothing moves; the next opening places the panel anew.
    if (!Bildschirmbuehne::sichtbar(panel_.get())) {
        panel_->resize(groesse);
        return;
    }
    // From the place of the opening, not from where the window is now: whatever resized it meanwhile,
    // the edge at the bar stays on its pixel row.
    const QRect ziel = panelrahmen(anker_, groesse, untenFest_, verfuegbar_);
    if (panel_->geometry() != ziel)
        panel_->setGeometry(ziel);
}

void Menueleiste::zeigeMenue() {
    // The menu takes the keyboard now: no window is to get it back from the closing panel.
    vorherAktiv_ = 0;
    schliesse();
    // An XEmbed tray's icon has popped the menu up on the press already; a StatusNotifierItem host that
    // asks for it by ContextMenu has not.
    if (!kontext_->isVisible())
        kontext_->popup(QCursor::pos());
}

void Menueleiste::erneuereMenue() {
    // Hosts may read the exported menu without announcing it; an open menu is left as the user sees it.
    // One rebuild for a burst of changes: a batch of a thousand files changes the session a thousand times.
    if (!kontext_ || kontext_->isVisible() || menueFaellig_)
        return;
    menueFaellig_ = true;
    QTimer::singleShot(0, this, [this] {
        menueFaellig_ = false;
        if (kontext_ && !kontext_->isVisible())
            fuelleMenue(*kontext_);
    });
}

QMenu* Menueleiste::baueMenue() {
    auto* menue = new QMenu;
    menue->setTitle(QStringLiteral("Zorvik"));
    baueInhalt(*menue);
    return menue;
}

namespace {
// What a menu shows, row by row: what decides whether a host must fetch it anew.
QStringList inhalt(const QMenu& menue) {
    QStringList zeilen;
    for (const QAction* a : menue.actions())
        zeilen << QStringLiteral("%1|%2|%3|%4|%5|%6")
                      .arg(a->text())
                      .arg(a->isSeparator())
                      .arg(a->isEnabled())
                      .arg(a->isCheckable() ? int(a->isChecked()) : -1)
                      .arg(a->shortcut().toString())
                      .arg(a->data().toString());
    return zeilen;
}
} // namespace

void Menueleiste::fuelleMenue(QMenu& ziel) {
    // Rows that did not change stay: a host showing the exported menu is not told to fetch it again.
    std::unique_ptr<QMenu> neu(baueMenue());
    if (inhalt(*neu) == inhalt(ziel))
        return;
    ziel.clear();
    for (QAction* aktion : neu->actions()) {
        neu->removeAction(aktion);
        aktion->setParent(&ziel);
        ziel.addAction(aktion);
    }
}

bool Menueleiste::menueExportiert() const {
    // Qt gives the menu a platform menu only to export it (a StatusNotifierItem's D-Bus menu).
    return kontext_ && kontext_->platformMenu() != nullptr;
}

void Menueleiste::baueInhalt(QMenu& ziel) {
    imHauptfaden();
    Tastenname::fuerQtEinrichten();
    QMenu* menue = &ziel;
    if (!sitzung_)
        return;
    // A menu the desktop draws from the exported one keeps the keys to itself while it is open: there a
    // key would be named that does nothing. Our own menu shows them and acts on them.
    const bool mitTasten = !menueExportiert();
    const auto taste = [mitTasten](QAction* aktion, const QKeySequence& folge) {
        if (mitTasten)
            aktion->setShortcut(folge);
    };
    QPointer<Sitzung> sitzung = sitzung_;
    const std::shared_ptr<Einstellungen> einstellungen = sitzung_->einstellungen();

    // Checked as the panel's switch is: while the watched folder is missing the automation cannot run,
    // and choosing the entry then leaves the setting as it is, as the switch does.
    QAction* automatik = menue->addAction(t(QStringLiteral("Automatik")));
    automatik->setCheckable(true);
    automatik->setChecked(einstellungen->wahrheit(QStringLiteral("automatik")).value_or(true) &&
                          !sitzung_->automatikOrdnerFehlt());
    taste(automatik, automatikKuerzel.value_or(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_L)));
    connect(automatik, &QAction::triggered, this, [einstellungen, sitzung, automatik](bool an) {
        einstellungen->setze(QStringLiteral("automatik"), an);
        // An unchanged setting rebuilds nothing: the check mark goes back by itself.
        if (sitzung && sitzung->automatikOrdnerFehlt())
            automatik->setChecked(false);
    });

    QAction* waehle = menue->addAction(t(QString::fromUtf8("Dateien verkleinern …")));
    taste(waehle, QKeySequence(Qt::CTRL | Qt::Key_O));
    connect(waehle, &QAction::triggered, this, [sitzung] {
        if (sitzung)
            sitzung->waehle();
    });

    QAction* ablage = menue->addAction(t(QStringLiteral("Zwischenablage verkleinern")));
    if (zwischenablageKuerzel)
        taste(ablage, *zwischenablageKuerzel);
    connect(ablage, &QAction::triggered, this, [sitzung] {
        if (sitzung)
            sitzung->verkleinereZwischenablage(*QGuiApplication::clipboard());
    });

    QAction* letzte = menue->addAction(t(QString::fromUtf8("Letzte rückgängig")));
    taste(letzte, QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_Z));
    letzte->setEnabled(sitzung_->letzteVerkleinerte().has_value());
    connect(letzte, &QAction::triggered, this, [sitzung] {
        if (!sitzung)
            return;
        if (const auto eintrag = sitzung->letzteVerkleinerte())
            sitzung->rueckgaengig(eintrag->id);
    });
    menue->addSeparator();

    const QList<Eintrag> eintraege = sitzung_->eintraege();
    if (!eintraege.isEmpty()) {
        Kitstil::abschnitt(*menue, t(QStringLiteral("Zuletzt")));
        for (int i = 0; i < std::min<qsizetype>(5, eintraege.size()); ++i) {
            const Eintrag& e = eintraege[i];
            // Name and status word in one text: a tray host that shows the exported menu itself knows no
            // shortcut column and would show a tab as a gap.
            QAction* zeile = menue->addAction(alsText(QString::fromStdString(e.datei.filename().string())) +
                                              QStringLiteral(" \u00b7 ") + zuletztWort(e.zustand));
            const Pfad ziel = e.ergebnis.value_or(e.datei);
            zeile->setData(QString::fromStdString(ziel.string()));
            connect(zeile, &QAction::triggered, this, [this, ziel] {
                if (zeigeDatei)
                    zeigeDatei(ziel);
            });
        }
    }
    const Pfad ordner = Automatik::ordner(*einstellungen);
    if (sitzung_->automatikOrdnerFehlt()) {
        // No file manager for a folder that is not there: the panel's words for it, as a line to read. Its
        // first sentence only, which names the folder: the advice after it would stretch the menu.
        const QString text =
            automatikStatus(true, std::nullopt, true,
                            einstellungen->text(QStringLiteral("automatikOrdner")).value_or(QString()))
                .text;
        const QString name = Automatik::name(ordner);
        const qsizetype nachName = text.indexOf(name);
        const qsizetype satzende =
            nachName < 0 ? -1 : text.indexOf(QStringLiteral(". "), nachName + name.size());
        QAction* fehlt = menue->addAction(alsText(satzende < 0 ? text : text.left(satzende + 1)));
        fehlt->setObjectName(QStringLiteral("ordnerFehlt"));
        fehlt->setEnabled(false);
    } else {
        QAction* zeigeOrdner = menue->addAction(
            t(QStringLiteral("%@ im Dateimanager zeigen"), {alsText(Automatik::bezeichnung(ordner))}));
        connect(zeigeOrdner, &QAction::triggered, this, [this, ordner] { oeffneOrdner(ordner); });
    }
    menue->addSeparator();

    QAction* einstellungenAktion = menue->addAction(t(QStringLiteral("Einstellungen")));
    taste(einstellungenAktion, QKeySequence(Qt::CTRL | Qt::Key_Comma));
    connect(einstellungenAktion, &QAction::triggered, this, [this] { zeigeEinstellungen(); });
    connect(menue->addAction(t(QStringLiteral("Rundgang"))), &QAction::triggered, this,
            [this] { zeigeRundgang(); });
    connect(menue->addAction(t(QString::fromUtf8("Über Zorvik"))), &QAction::triggered, this,
            [this] { zeigeUeber(); });
    if (sucheUpdates)
        connect(menue->addAction(t(QString::fromUtf8("Nach Updates suchen …"))), &QAction::triggered, this,
                [this] { sucheUpdates(); });
    QAction* beenden = menue->addAction(t(QStringLiteral("Beenden")));
    taste(beenden, QKeySequence(Qt::CTRL | Qt::Key_Q));
    connect(beenden, &QAction::triggered, this, [] { beendeApp(); });
}

Glasfenster* Menueleiste::zeigeUeber() {
    imHauptfaden();
    if (ueber_ && !ueber_->geschlossen()) {
        ueber_->zeige();
        return ueber_;
    }
    auto zeiger = std::make_shared<QPointer<Glasfenster>>();
    auto* ansicht = new UeberAnsicht([zeiger] {
        if (*zeiger)
            (*zeiger)->schliesse();
    });
    auto* fenster = new Glasfenster(
        QString::fromUtf8("Über Zorvik"), true, false, ansicht,
        [zeiger] {
            // Later: the close may come from a button inside the window.
            if (*zeiger)
                (*zeiger)->deleteLater();
        },
        this);
    *zeiger = fenster;
    ueber_ = fenster;
    fenster->zeige();
    return fenster;
}

void Menueleiste::oeffneOrdner(const Pfad& ordner) {
    Zeigen::zeigeOrdner(ordner, this, [ordner](bool geoeffnet) {
        if (geoeffnet)
            return;
        // Not modal: the report must not hold the menu bar's event loop.
        auto* meldung = new QMessageBox;
        meldung->setAttribute(Qt::WA_DeleteOnClose);
        meldung->setIcon(QMessageBox::Warning);
        meldung->setWindowTitle(QStringLiteral("Zorvik"));
        meldung->setText(
            t(QString::fromUtf8("%@ liess sich nicht öffnen."), {Automatik::bezeichnung(ordner)}));
        meldung->setInformativeText(pfadText(ordner));
        meldung->open();
    });
}

} // namespace zorvik
