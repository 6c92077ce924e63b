/*
 * Turns two stored keys into a tab, the tab into a list of group names, and each name into a panel
 * of rows whose controls write straight to the settings store. Control takes a detour through that
 * store: a click on a tab writes the keys, and the store's change signal then moves the tab marker
 * and swaps the groups. After a rebuild or a layout change the content is measured, and the host's
 * callback hears the wished height when it differs from the last one told. The group names link
 * the tabs to the builder, so both places must spell them alike.
 */
#include "Einstellungen/Einstellungsansicht.hpp"

#include "Installation/Anmeldung.hpp"
#include "Installation/Updates.hpp"
#include "Einstellungen/Zeilen.hpp"
#include "Kit/Formatmarke.hpp"
#include "Kit/Grund.hpp"
#include "Kit/Segmente.hpp"
#include "Shell/Ablage.hpp"
#include "Shell/Sprache.hpp"
#include "Sitzung/Automatik.hpp"

#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace zorvik {

namespace {

// The window manager draws the real title bar above this view: the tab row keeps only a margin to it.
constexpr int kopfHoehe = 20;

// `roh` is what the store keeps, `name` what the segment shows. A label can change freely, while a
// changed raw string makes earlier stored values unknown.
struct Wahlfall {
    QString roh;
    QString name;
};

// Segments over a setting stored as a raw string; an unknown stored value marks the default.
Segmente* segmenteFuer(const QString& titel, const std::shared_ptr<Einstellungen>& einstellungen,
                       const QString& schluessel, const QString& vorgabe,
                       const std::vector<Wahlfall>& faelle) {
    // Captures copies, because the two connections below run it long after this call has returned.
    const auto index = [einstellungen, schluessel, vorgabe, faelle] {
        const QString wert = einstellungen->text(schluessel).value_or(vorgabe);
        for (std::size_t i = 0; i < faelle.size(); ++i)
            if (faelle[i].roh == wert)
                return int(i);
        // Reached when the stored value is none of the cases. With "laut" stored for a setting
        // whose default "system" stands second, the first loop finds nothing and this one returns
        // 1; the store keeps "laut" until the user chooses.
        for (std::size_t i = 0; i < faelle.size(); ++i)
            if (faelle[i].roh == vorgabe)
                return int(i);
        // A default that is missing from the cases, too, marks the first segment.
        return 0;
    };
    std::vector<Segmente::Segment> liste;
    for (const Wahlfall& f : faelle)
        liste.push_back({f.name, {}});
    auto* segmente = new Segmente(titel, std::move(liste), index(), true);
    // The segment's number is used as an index into the cases, so `liste` must keep their order
    // and length. With the control as receiver, the connection and the store pointer it captures
    // end when the control is deleted.
    QObject::connect(segmente, &Segmente::gewaehltGeaendert, segmente,
                     [einstellungen, schluessel, faelle](int i) {
                         einstellungen->setze(schluessel, faelle[std::size_t(i)].roh);
                     });
    // Follows changes made elsewhere. The comparison leaves the control alone when the change was
    // its own click, whose segment is already marked.
    QObject::connect(einstellungen.get(), &Einstellungen::geaendert, segmente,
                     [segmente, schluessel, index](const QString& k) {
                         if (k == schluessel && segmente->gewaehlt() != index())
                             segmente->setzeGewaehlt(index());
                     });
    return segmente;
}

// A control with a stepper below it that shows only while `zeigen` holds.
QWidget* mitStepper(QWidget* oben, Stepper* stepper, std::function<bool()> zeigen,
                    const std::shared_ptr<Einstellungen>& einstellungen, const QString& schluessel) {
    // The column gets its parent from whoever places it. Its layout makes both controls children
    // of the column, so they are deleted with it.
    auto* spalte = new QWidget;
    auto* stapel = new QVBoxLayout(spalte);
    stapel->setContentsMargins(0, 0, 0, 0);
    stapel->setSpacing(4);
    stapel->addWidget(oben, 0, Qt::AlignRight);
    stapel->addWidget(stepper, 0, Qt::AlignRight);
    // Must come after the stepper has entered the layout: showing a widget that has no parent yet
    // would open it as a window of its own.
    stepper->setVisible(zeigen());
    // `schluessel` is the key the condition reads, not the one the stepper edits. A hidden widget
    // takes no room in a box layout, so showing or hiding it changes the group's height, which the
    // view picks up through its event filter.
    QObject::connect(einstellungen.get(), &Einstellungen::geaendert, stepper,
                     [stepper, zeigen, schluessel](const QString& k) {
                         if (k == schluessel)
                             stepper->setVisible(zeigen());
                     });
    // The row sees only the column, so the column takes over the name assistive tools read for the
    // control inside it.
    spalte->setAccessibleName(oben->accessibleName());
    return spalte;
}

// Lays the badges out in the order of the names. They are tied to no setting, so there is nothing
// to connect.
QWidget* marken(const QStringList& namen) {
    auto* reihe = new QWidget;
    auto* l = new QHBoxLayout(reihe);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(4);
    for (const QString& n : namen)
        l->addWidget(new Formatmarke(n, reihe));
    return reihe;
}

} // namespace

// The order is also the numbering of the tab segments: 0 is Kompression, 3 Monitor and 4
// Allgemein, the entry without a `Reiter`. The constructor and the click handler both index into
// this list, so a new tab needs an entry here and nothing more there.
std::vector<Einstellungsreiter> Einstellungsreiter::alle() {
    return {{Reiter::kompression}, {Reiter::aufnahme}, {Reiter::ton}, {Reiter::monitor}, {std::nullopt}};
}

// The tab without a `Reiter` has no name in the panel's list and brings its own.
QString Einstellungsreiter::name() const {
    return reiter ? reiterName(*reiter) : QStringLiteral("Allgemein");
}

// Each name must have a branch in `gruppe()` that makes a `Gruppe` with that title. Otherwise
// `baue()` would never find the wanted titles in place and would rebuild the tab each time it is
// called.
std::vector<QString> Einstellungsreiter::gruppen() const {
    if (!reiter)
        return {QStringLiteral("Allgemein"), QStringLiteral("Darstellung"), QStringLiteral("Meldungen"),
                QStringLiteral("Updates")};
    // There is no default label, so a compiler can warn here when `Reiter` gains a value.
    switch (*reiter) {
    case Reiter::kompression:
        return {QStringLiteral("Automatik"), QStringLiteral("Bildschirmfotos"), QStringLiteral("Formate"),
                QStringLiteral("Metadaten")};
    case Reiter::aufnahme:
        return {QStringLiteral("Aufnahme"), QStringLiteral("Video")};
    case Reiter::ton:
        return {QStringLiteral("Ton")};
    case Reiter::monitor:
        return {QStringLiteral("Monitor")};
    case Reiter::pdf:
        return {};
    }
    // Only a number outside the enumeration gets here; the function still needs a value to return.
    return {};
}

// Builds the frame once: scroll area, tab row and the empty `gruppenPlatz_`. Later only the groups
// in that slot are replaced. `baue()` has to be the last step, since it uses the slot, the scroll
// area and the measured stack.
Einstellungsansicht::Einstellungsansicht(Aufbau aufbau, QWidget* eltern)
    : QWidget(eltern), aufbau_(std::move(aufbau)) {
    // Filled in before anything else, because `wahl()`, `gruppe()` and `showEvent()` dereference
    // these without asking. The sign-in and update objects are plain pointers that the view does
    // not own, so they must outlive it.
    if (!aufbau_.einstellungen)
        aufbau_.einstellungen = Ablage::aktuell().einstellungen;
    if (!aufbau_.anmeldung)
        aufbau_.anmeldung = &Anmeldung::aktuell();
    if (!aufbau_.updates)
        aufbau_.updates = &Updates::aktuell();
    // Only the height is open to change; the width never depends on the chosen tab.
    setFixedWidth(breite);
    auto* aussen = new QVBoxLayout(this);
    aussen->setContentsMargins(0, 0, 0, 0);
    // Square: the window is a plain rectangle in the window manager's frame, rounded corners would show
    // the window's own background in them.
    auto* grund = new ZorvikGrund(0, this);
    aussen->addWidget(grund);
    auto* innen = new QVBoxLayout(grund);
    innen->setContentsMargins(0, 0, 0, 0);
    rolle_ = new QScrollArea(grund);
    rolle_->setFrameShape(QFrame::NoFrame);
    rolle_->setWidgetResizable(true);
    rolle_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    rolle_->setAttribute(Qt::WA_TranslucentBackground);
    rolle_->viewport()->setAutoFillBackground(false);
    innen->addWidget(rolle_);

    auto* flaeche = new QWidget;
    auto* flaecheStapel = new QVBoxLayout(flaeche);
    // This margin belongs to the outer surface and not to `stapel_`, so the measured height leaves
    // it out and `gewuenschteHoehe()` adds it again. Moving it into the stack would count it
    // twice.
    flaecheStapel->setContentsMargins(0, kopfHoehe, 0, 0);
    flaecheStapel->setSpacing(0);
    // A widget of its own inside the scrolled surface: its size hint is the natural height of the
    // content, even when the window is taller and the surface is stretched.
    stapel_ = new QWidget(flaeche);
    auto* stapel = new QVBoxLayout(stapel_);
    stapel->setContentsMargins(20, 0, 20, 24);
    stapel->setSpacing(16);
    std::vector<Segmente::Segment> reiter;
    for (const auto& r : Einstellungsreiter::alle())
        reiter.push_back({r.name(), {}});
    const auto alle = Einstellungsreiter::alle();
    int index = 0;
    for (std::size_t i = 0; i < alle.size(); ++i)
        if (alle[i] == wahl())
            index = int(i);
    // The tab is set through the constructor and the signal connected only afterwards, so opening
    // the view writes nothing to the store.
    reiterWahl_ = new Segmente(QStringLiteral("Reiter"), std::move(reiter), index, false, stapel_);
    reiterWahl_->setzeGestreckt(true);
    reiterWahl_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Only writes the choice. The groups change when the store reports it, on the same path as a
    // choice made in the panel.
    connect(reiterWahl_, &Segmente::gewaehltGeaendert, this,
            [this](int i) { waehle(Einstellungsreiter::alle()[std::size_t(i)]); });
    stapel->addWidget(reiterWahl_);
    gruppenPlatz_ = new QVBoxLayout;
    gruppenPlatz_->setSpacing(16);
    stapel->addLayout(gruppenPlatz_);
    stapel->addStretch(1);
    flaecheStapel->addWidget(stapel_);
    // Takes up spare height, so a short tab stays at the top of a tall window.
    flaecheStapel->addStretch(1);
    rolle_->setWidget(flaeche);
    // The scroll area paints its content opaque by default; the surface below must show through.
    flaeche->setAutoFillBackground(false);
    // Content can grow while the view keeps its size, for instance when a stepper appears, and
    // then the view gets no resize event. Watching the stack catches that case.
    stapel_->installEventFilter(this);

    // The panel's tab choice and this window's share "reiter": either side follows the other.
    connect(aufbau_.einstellungen.get(), &Einstellungen::geaendert, this, [this](const QString& k) {
        // `wahl()` reads both keys, so a change of either can mean another tab.
        if (k != QLatin1String("reiter") && k != QLatin1String("einstellungenAllgemein"))
            return;
        const auto alle = Einstellungsreiter::alle();
        // After a click in this view the marker is already right and only the groups are left to
        // change; after a choice in the panel the marker moves as well.
        for (std::size_t i = 0; i < alle.size(); ++i)
            if (alle[i] == wahl() && reiterWahl_->gewaehlt() != int(i))
                reiterWahl_->setzeGewaehlt(int(i));
        baue();
    });
    baue();
}

// The flag outranks the stored tab: with the flag set and "ton" in "reiter" the result is
// Allgemein, and clearing the flag brings Ton back. With neither key stored it is Kompression.
Einstellungsreiter Einstellungsansicht::wahl() const {
    const auto& e = *aufbau_.einstellungen;
    if (e.wahrheit(QStringLiteral("einstellungenAllgemein")).value_or(false))
        return {std::nullopt};
    const QString roh = e.text(QStringLiteral("reiter")).value_or(QString());
    for (const Reiter r : {Reiter::aufnahme, Reiter::ton, Reiter::monitor})
        if (roh == rohwert(r))
            return {r};
    // PDF has no settings tab: it shows as Kompression, as does anything unknown.
    return {Reiter::kompression};
}

// Choosing Allgemein keeps the panel's tab: "reiter" is read before the flag is written and put
// back afterwards, and if none was stored none is created. A panel tab clears the flag first,
// since `wahl()` would ignore "reiter" while it is set.
void Einstellungsansicht::waehle(const Einstellungsreiter& reiter) {
    auto& e = *aufbau_.einstellungen;
    const auto vorher = e.text(QStringLiteral("reiter"));
    e.setze(QStringLiteral("einstellungenAllgemein"), !reiter.reiter.has_value());
    if (reiter.reiter)
        e.setze(QStringLiteral("reiter"), rohwert(*reiter.reiter));
    else if (vorher)
        e.setze(QStringLiteral("reiter"), *vorher);
}

// Allgemein and Kompression take the full height whatever their content measures, and so does any
// tab before the first measurement. The other tabs get the height of their content, up to the same
// limit.
qreal Einstellungsansicht::gewuenschteHoehe() const {
    const Einstellungsreiter r = wahl();
    if (!r.reiter || *r.reiter == Reiter::kompression || inhalt_ == 0)
        return hoechstens;
    // The margin above the tab row is added before the limit applies: a content of 300 asks for
    // 320, one of 750 would need 770 and gets 760, and the rest scrolls.
    return std::min(inhalt_ + kopfHoehe, hoechstens);
}

// Compares the titles in place with those wanted and returns when they match, which keeps the
// controls, their focus and the scroll position. One tab choice can write two keys, so a call
// often finds its work already done.
void Einstellungsansicht::baue() {
    const std::vector<QString> gruppen = wahl().gruppen();
    QStringList da;
    for (int i = 0; i < gruppenPlatz_->count(); ++i)
        if (auto* g = qobject_cast<Gruppe*>(gruppenPlatz_->itemAt(i)->widget()))
            da << g->titel();
    QStringList gewollt;
    for (const QString& g : gruppen)
        gewollt << g;
    if (da == gewollt)
        return;
    // `takeAt()` hands over the layout item, and deleting that item does not delete its widget, so
    // both have to go, the widget first while the item can still name it. The widgets are
    // destroyed at once, so nothing inside a group may start a rebuild from its own signal
    // handler.
    while (QLayoutItem* alt = gruppenPlatz_->takeAt(0)) {
        delete alt->widget();
        delete alt;
    }
    for (const QString& name : gruppen)
        gruppenPlatz_->addWidget(gruppe(name));
    // Otherwise the new tab would open at the offset to which the previous one was scrolled.
    rolle_->verticalScrollBar()->setValue(0);
    miss();
}

// Makes the group for a name from `gruppen()`; the caller gives it a parent by adding it to the
// layout. Controls bind themselves to the store here, and those connections end when the group is
// deleted.
QWidget* Einstellungsansicht::gruppe(const QString& name) {
    const auto& e = aufbau_.einstellungen;
    // The explanation is translated here, so callers pass the source text. Rows whose text changes
    // later are built without this helper and translate for themselves.
    const auto zeile = [](const QString& titel, const QString& unter, QWidget* rechts) -> QWidget* {
        return new EinstellungsZeile(titel, unter.isEmpty() ? QString() : t(unter), rechts);
    };
    // Holds `e` by reference, which works because it is called only while this function runs. The
    // lambdas handed to `connect` name `e` as a copy, and so hold the shared pointer itself.
    const auto schalter = [&e](const QString& titel, const QString& schluessel, bool vorgabe) {
        return schalterFuer(titel, e, schluessel, vorgabe);
    };
    if (name == QLatin1String("Allgemein"))
        return allgemeinGruppe(*aufbau_.anmeldung, e);
    if (name == QLatin1String("Updates"))
        return updatesGruppe(*aufbau_.updates, aufbau_.fassung);
    if (name == QLatin1String("Automatik")) {
        // This local name hides the class's height limit `hoechstens` within the branch.
        auto* hoechstens = new QComboBox;
        hoechstens->setAccessibleName(t(QStringLiteral("Höchstens auf einmal")));
        // Each entry carries its bare number as data, so reading and storing do not depend on the
        // translated text.
        for (const int n : {5, 10, 20, 50, 100})
            hoechstens->addItem(t(QStringLiteral("%@ Dateien"), {QString::number(n)}), n);
        // With nothing stored the box shows 50. A number that is not among the five, such as 30,
        // gives -1 from `findData()`; the box then shows no choice and the store keeps its number.
        const auto zeigeHoechstens = [hoechstens, e] {
            hoechstens->setCurrentIndex(
                hoechstens->findData(int(e->zahl(QStringLiteral("hoechstens"), 1, 100).value_or(50))));
        };
        zeigeHoechstens();
        // `activated` fires only for a choice by the user. `currentIndexChanged` would also fire
        // when `zeigeHoechstens` sets the box, and write the value straight back.
        connect(hoechstens, &QComboBox::activated, hoechstens, [hoechstens, e](int i) {
            e->setze(QStringLiteral("hoechstens"), hoechstens->itemData(i).toInt());
        });
        connect(e.get(), &Einstellungen::geaendert, hoechstens, [zeigeHoechstens](const QString& k) {
            if (k == QLatin1String("hoechstens"))
                zeigeHoechstens();
        });

        // Built ahead of the group because its explanation names the watched folder and must be
        // set anew when "automatikOrdner" changes.
        auto* videos = new EinstellungsZeile(
            QStringLiteral("Videos automatisch"), QString(),
            schalter(QStringLiteral("Videos automatisch"), QStringLiteral("videosAutomatisch"), false));
        const auto zeigeOrt = [videos, e] {
            videos->setzeUnter(t(QStringLiteral("Bildschirmaufnahmen %@, mit der Voreinstellung unten."),
                                 {Automatik::ort(Automatik::ordner(*e))}));
        };
        zeigeOrt();
        connect(e.get(), &Einstellungen::geaendert, videos, [zeigeOrt](const QString& k) {
            if (k == QLatin1String("automatikOrdner"))
                zeigeOrt();
        });

        // The recorder is supplied by the host; without one the row stands with its text alone.
        QWidget* kuerzel = aufbau_.kuerzelAufnahme ? aufbau_.kuerzelAufnahme() : nullptr;
        auto* kuerzelZeile = new EinstellungsZeile(QStringLiteral("Tastenkürzel"), QString(), kuerzel);
        // An error stored under "kuerzelFehler" takes the place of the explanation and is shown
        // exactly as stored, without translation. Once it is removed or empty, the explanation
        // returns.
        const auto zeigeKuerzelFehler = [kuerzelZeile, e] {
            const QString fehler = e->text(QStringLiteral("kuerzelFehler")).value_or(QString());
            kuerzelZeile->setzeUnter(
                fehler.isEmpty() ? t(QStringLiteral("Schaltet die Automatik ein und aus.")) : fehler);
        };
        zeigeKuerzelFehler();
        connect(e.get(), &Einstellungen::geaendert, kuerzelZeile, [zeigeKuerzelFehler](const QString& k) {
            if (k == QLatin1String("kuerzelFehler"))
                zeigeKuerzelFehler();
        });
        return new Gruppe(
            name,
            {zeile(QStringLiteral("Automatisch verkleinern"),
                   QStringLiteral(
                       "Neue Bilder im Ordner werden ohne Zutun kleiner. Ablegen und Auswählen gehen immer."),
                   automatikSchalter(e)),
             zeile(QStringLiteral("Ordner"),
                   QStringLiteral(
                       "Nur die oberste Ebene. Unterordner wie Lightroom-Exporte bleiben unberührt."),
                   new OrdnerWahl(e)),
             zeile(
                 QStringLiteral("Höchstens auf einmal"),
                 QStringLiteral("Kommen mehr gleichzeitig, bleiben alle liegen. Gilt nur für die Automatik."),
                 hoechstens),
             videos, kuerzelZeile});
    }
    // The last argument of each switch is its default while nothing is stored. The last row puts
    // the folder choice where the other rows have their explanation.
    if (name == QLatin1String("Bildschirmfotos")) {
        return new Gruppe(
            name, {zeile(QStringLiteral("Auf halbe Grösse verkleinern"),
                         QStringLiteral("Bei HiDPI-Aufnahmen. Ein Pixel pro Punkt reicht zum Teilen."),
                         schalter(QStringLiteral("Auf halbe Grösse verkleinern"),
                                  QStringLiteral("bildschirmfotosHalbieren"), true)),
                   zeile(QStringLiteral("In die Zwischenablage kopieren"),
                         QStringLiteral("Das Ergebnis liegt gleich zum Einfügen bereit."),
                         schalter(QStringLiteral("In die Zwischenablage kopieren"),
                                  QStringLiteral("bildschirmfotosKopieren"), false)),
                   new EinstellungsZeile(QStringLiteral("Danach verschieben"), new BildschirmfotoZielWahl(e),
                                         schalter(QStringLiteral("Danach verschieben"),
                                                  QStringLiteral("bildschirmfotosVerschieben"), false))});
    }
    if (name == QLatin1String("Formate")) {
        // The stepper edits a key of its own, so the chosen length survives switching the limit
        // off. The fallback `false` in the condition must equal the switch's default; otherwise an
        // untouched store would show one without the other.
        auto* begrenzen = mitStepper(
            schalter(QStringLiteral("Grösse begrenzen"), QStringLiteral("groesseBegrenzen"), false),
            new Stepper(e, QStringLiteral("richtwertLaengsteKante"), 2560, 320, 10000, 160,
                        QStringLiteral("px")),
            [e] { return e->wahrheit(QStringLiteral("groesseBegrenzen")).value_or(false); }, e,
            QStringLiteral("groesseBegrenzen"));
        // One condition for two controls: it shows the MB stepper and disables the quality choice.
        // With nothing stored it is false, in line with the default "teilen" below.
        const auto zielgroesse = [e] {
            return e->text(QStringLiteral("videoVoreinstellung")).value_or(QString()) ==
                   QLatin1String("zielgroesse");
        };
        auto* voreinstellung =
            mitStepper(segmenteFuer(QStringLiteral("Voreinstellung Video"), e,
                                    QStringLiteral("videoVoreinstellung"), QStringLiteral("teilen"),
                                    {{QStringLiteral("teilen"), QStringLiteral("Teilen")},
                                     {QStringLiteral("klein"), QStringLiteral("Klein")},
                                     {QStringLiteral("zielgroesse"), QStringLiteral("Zielgrösse")}}),
                       new Stepper(e, QStringLiteral("videoZielMB"), 25, 1, 2000, 1, QStringLiteral("MB")),
                       zielgroesse, e, QStringLiteral("videoVoreinstellung"));
        auto* qualitaet = segmenteFuer(QStringLiteral("Videoqualität"), e, QStringLiteral("videoQualitaet"),
                                       QStringLiteral("kleiner"),
                                       {{QStringLiteral("kleiner"), QStringLiteral("Kleinere Datei")},
                                        {QStringLiteral("hoechste"), QStringLiteral("Höchste Qualität")}});
        // Set once for the state at opening, then kept up by the connection. Disabling leaves the
        // stored quality as it is, so it applies again after a change back to another preset.
        qualitaet->setEnabled(!zielgroesse());
        connect(e.get(), &Einstellungen::geaendert, qualitaet, [qualitaet, zielgroesse](const QString& k) {
            if (k == QLatin1String("videoVoreinstellung"))
                qualitaet->setEnabled(!zielgroesse());
        });
        return new Gruppe(
            name,
            {zeile(QStringLiteral("Bilder"),
                   QStringLiteral(
                       "JPEG ab Qualität 90 mit jpegli, PNG mit pngquant und oxipng. HEIC bleibt HEIC, "
                       "WebP und AVIF werden JPG oder PNG."),
                   marken({QStringLiteral("JPG"), QStringLiteral("PNG"), QStringLiteral("HEIC"),
                           QStringLiteral("WEBP"), QStringLiteral("AVIF")})),
             zeile(QStringLiteral("HEIC in JPG umwandeln"),
                   QStringLiteral("Für Geräte und Dienste ohne HEIC. Das JPG ist meist grösser, HDR bleibt."),
                   schalter(QStringLiteral("HEIC in JPG umwandeln"), QStringLiteral("heicZuJPG"), false)),
             zeile(QStringLiteral("Grösse begrenzen"),
                   QStringLiteral(
                       "Längste Kante höchstens so lang, nie vergrössert. Bildschirmfotos bleiben bei halber "
                       "Grösse."),
                   begrenzen),
             zeile(QStringLiteral("Videos"), QStringLiteral("Mit FFmpeg auf diesem Rechner, ohne Upload."),
                   marken({QStringLiteral("MOV"), QStringLiteral("MP4")})),
             zeile(
                 QStringLiteral("Voreinstellung Video"),
                 QStringLiteral("Teilen: H.264 in Full HD, spielt überall. Klein: HEVC in Full HD, kleiner. "
                                "Zielgrösse: du gibst die MB vor."),
                 voreinstellung),
             zeile(QStringLiteral("Videoqualität"),
                   QStringLiteral(
                       "Kleinere Datei: sichtbar gleich und deutlich kleiner. Höchste Qualität: so nah am "
                       "Original wie möglich."),
                   qualitaet)});
    }
    // The switch starts on: with nothing stored, the position counts as to be removed.
    if (name == QLatin1String("Metadaten"))
        return new Gruppe(name, {zeile(QStringLiteral("Position entfernen"),
                                       QStringLiteral("Copyright, IPTC und Farbprofil bleiben immer."),
                                       schalter(QStringLiteral("Position entfernen"),
                                                QStringLiteral("positionEntfernen"), true))});
    if (name == QLatin1String("Aufnahme"))
        return new Gruppe(
            name,
            {zeile(QStringLiteral("Ziel"),
                   QStringLiteral(
                       "Schreibtisch: als PNG auf die oberste Ebene, die Automatik lässt sie liegen. "
                       "Zwischenablage: ohne Datei. Videos und GIFs kommen immer auf den Schreibtisch."),
                   segmenteFuer(QStringLiteral("Ziel"), e, QStringLiteral("aufnahmeZiel"),
                                QStringLiteral("schreibtisch"),
                                {{QStringLiteral("schreibtisch"), QStringLiteral("Schreibtisch")},
                                 {QStringLiteral("zwischenablage"), QStringLiteral("Zwischenablage")}})),
             zeile(QStringLiteral("Schreibtischsymbole ausblenden"),
                   QStringLiteral("Während einer Aufnahme liegt das Hintergrundbild über den Symbolen."),
                   schalter(QStringLiteral("Schreibtischsymbole ausblenden"),
                            QStringLiteral("schreibtischsymboleAusblenden"), true))});
    if (name == QLatin1String("Video"))
        return new Gruppe(
            name, {zeile(QStringLiteral("Ton"), QStringLiteral("Nur bei Video, ein GIF hat keinen Ton."),
                         segmenteFuer(QStringLiteral("Ton"), e, QStringLiteral("aufnahmeTon"),
                                      QStringLiteral("system"),
                                      {{QStringLiteral("kein"), QStringLiteral("Kein")},
                                       {QStringLiteral("system"), QStringLiteral("System")},
                                       {QStringLiteral("mikrofon"), QStringLiteral("Mikrofon")}})),
                   zeile(QStringLiteral("Mauszeiger zeigen"),
                         QStringLiteral("Der Zeiger ist im Video und im GIF zu sehen."),
                         schalter(QStringLiteral("Mauszeiger zeigen"), QStringLiteral("aufnahmeMauszeiger"),
                                  true))});
    // The server is asked once, while the group is built. The line then stays as it is until the
    // tab is left and chosen again; without a callback it reads as not reachable.
    if (name == QLatin1String("Ton")) {
        const bool verbunden = aufbau_.tonserver && aufbau_.tonserver();
        return new Gruppe(
            name,
            {zeile(QStringLiteral("Tonserver"),
                   verbunden ? QStringLiteral("Verbunden. Lautstärke und Ausgabegerät je App sind aktiv.")
                             : QStringLiteral("Nicht erreichbar. Ohne Tonserver gibt es keine "
                                              "Lautstärke je App; die Geräteliste fehlt auch."),
                   nullptr)});
    }
    if (name == QLatin1String("Monitor"))
        return new Gruppe(name,
                          {zeile(QStringLiteral("Helligkeitstasten"),
                                 QStringLiteral("Mit Strg auf den externen Bildschirm, in 16 Stufen; ohne "
                                                "eingebautes Display genügt die Taste allein."),
                                 schalter(QStringLiteral("Helligkeitstasten"),
                                          QStringLiteral("helligkeitstasten"), true))});
    // Both choices are only stored; nothing in this view applies them.
    if (name == QLatin1String("Darstellung"))
        return new Gruppe(
            name, {zeile(QStringLiteral("Erscheinungsbild"), QString(),
                         segmenteFuer(QStringLiteral("Erscheinungsbild"), e,
                                      QStringLiteral("erscheinungsbild"), QStringLiteral("system"),
                                      {{QStringLiteral("system"), QStringLiteral("System")},
                                       {QStringLiteral("hell"), QStringLiteral("Hell")},
                                       {QStringLiteral("dunkel"), QStringLiteral("Dunkel")}})),
                   zeile(QStringLiteral("Material"),
                         QStringLiteral("Glas lässt den Schreibtisch durchscheinen, deckend ist ruhiger."),
                         segmenteFuer(QStringLiteral("Material"), e, QStringLiteral("material"),
                                      QStringLiteral("glas"),
                                      {{QStringLiteral("glas"), QStringLiteral("Glas")},
                                       {QStringLiteral("getoent"), QStringLiteral("Getönt")},
                                       {QStringLiteral("deckend"), QStringLiteral("Deckend")}}))});
    // Raw values and labels differ here: "island" is stored for Oben Mitte.
    if (name == QLatin1String("Meldungen"))
        return new Gruppe(
            name, {zeile(QStringLiteral("Ort"),
                         QStringLiteral(
                             "Fortschritt und Erfolg oben in der Mitte des Bildschirms oder in einer Ecke."),
                         segmenteFuer(QStringLiteral("Ort"), e, QStringLiteral("meldungsort"),
                                      QStringLiteral("island"),
                                      {{QStringLiteral("island"), QStringLiteral("Oben Mitte")},
                                       {QStringLiteral("obenRechts"), QStringLiteral("Oben rechts")},
                                       {QStringLiteral("untenRechts"), QStringLiteral("Unten rechts")}})),
                   zeile(QStringLiteral("Ablagefeld beim Ziehen"),
                         QStringLiteral("Erscheint, sobald du Dateien ziehst."),
                         schalter(QStringLiteral("Ablagefeld beim Ziehen"),
                                  QStringLiteral("ablagefeldBeimZiehen"), true))});
    // An unknown name gives an empty widget rather than null, so `baue()` can add the result
    // without a check.
    return new QWidget;
}

// A layout request comes when a child appears, disappears or wants another size. The event is only
// observed: passing it on lets the stack's layout still act on it.
bool Einstellungsansicht::eventFilter(QObject* objekt, QEvent* ereignis) {
    if (objekt == stapel_ &&
        (ereignis->type() == QEvent::LayoutRequest || ereignis->type() == QEvent::Resize))
        miss();
    return QWidget::eventFilter(objekt, ereignis);
}

// Takes the size the content would like and not the one it has, so the result does not follow the
// window's present height.
void Einstellungsansicht::miss() {
    // From the layout as it stands: invalidating it here would post the stack another layout request, whose
    // filter would measure again, without end.
    inhalt_ = stapel_->sizeHint().height();
    meldeHoehe();
}

// The comparison ends a circle: the host resizes the window, that resize measures again, and the
// same height comes out. Without it, every step of the host's height animation would ask for a new
// one.
void Einstellungsansicht::meldeHoehe() {
    const qreal hoehe = gewuenschteHoehe();
    if (gemeldet_ && *gemeldet_ == hoehe)
        return;
    // Stored before the callback runs, because the host may resize this view inside it and so
    // enter this method again.
    gemeldet_ = hoehe;
    if (aufbau_.passeHoeheAn)
        aufbau_.passeHoeheAn(hoehe);
}

void Einstellungsansicht::resizeEvent(QResizeEvent* ereignis) {
    QWidget::resizeEvent(ereignis);
    miss();
}

void Einstellungsansicht::showEvent(QShowEvent* ereignis) {
    QWidget::showEvent(ereignis);
    // A change made outside (another autostart tool) shows in the Allgemein tab.
    aufbau_.anmeldung->liesNeu();
    // Forgets the last report, so showing the view tells the host the height even if it has not
    // changed.
    gemeldet_.reset();
    miss();
    meldeHoehe();
}

} // namespace zorvik
