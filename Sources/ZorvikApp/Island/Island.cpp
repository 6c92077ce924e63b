#include "Island/Island.hpp"

#include "Island/Inhalte.hpp"
#include "Island/IslandFenster.hpp"
#include "Island/IslandWurzel.hpp"
#include "Island/X11Fenster.hpp"
#include "Island/Ziehwache.hpp"
#include "Bildweg/Formate.hpp"
#include "Kit/Darstellung.hpp"
#include "Kit/Grund.hpp"
#include "Kit/Knoepfe.hpp"
#include "Kit/Vorschau.hpp"
#include "Shell/Ablage.hpp"
#include "Shell/Bildschirmbuehne.hpp"
#include "Sitzung/Automatik.hpp"
#include "Sitzung/Aufgabe.hpp"
#include "Sitzung/Sitzung.hpp"
#include "Sitzung/Verteilung.hpp"
#include "Werkzeug/Arbeiter.hpp"

#include <QCursor>
#include <QLoggingCategory>
#include <QPainterPath>
#include <QGuiApplication>
#include <QScreen>
#include <QThreadPool>

// Off unless asked for (QT_LOGGING_RULES="zorvik.island.debug=true"): what shows, and where its buttons
// are once the shape rests, so a test desktop can click them; drags seen on the desktop.
Q_LOGGING_CATEGORY(islandProtokoll, "zorvik.island", QtInfoMsg)

namespace zorvik {

namespace {

template <class... F> struct Faelle : F... { using F::operator()...; };
template <class... F> Faelle(F...) -> Faelle<F...>;

constexpr double ergebnisDauer = 4.0;
constexpr double helligkeitDauer = 1.5;
constexpr double vorschauWarten = 0.3;
constexpr double nachpruefen = 0.5;
constexpr double nachDemLoslassen = 0.4;

Island::Aufbau vervollstaendigt(Island::Aufbau a) {
    if (!a.gespeichert)
        a.gespeichert = [](const Pfad& datei) { return Vorschaubilder::gespeichert(datei).has_value(); };
    if (!a.ladeVorschau)
        a.ladeVorschau = [](const Pfad& datei, QObject* kontext, std::function<void()> fertig) {
            Vorschaubilder::lade(datei, kontext, [fertig](std::optional<QImage>) { fertig(); });
        };
    if (!a.zeiger)
        a.zeiger = [] { return QCursor::pos(); };
    if (!a.bewegungReduziert)
        a.bewegungReduziert = [] { return Darstellung::instanz().erscheinung().bewegungReduziert; };
    if (!a.wecker.nach)
        a.wecker = Wecker::echt();
    if (!a.orte)
        a.orte = Ziehpruefung::Orte::hier();
    return a;
}
} // namespace

Island::Island(Sitzung& sitzung, std::shared_ptr<Einstellungen> einstellungen, Aufbau aufbau, QObject* eltern)
    : QObject(eltern), sitzung_(sitzung), einstellungen_(std::move(einstellungen)),
      aufbau_(vervollstaendigt(std::move(aufbau))), buehne_(std::make_unique<IslandBuehne>()),
      panel_(std::make_unique<IslandFenster>()), orte_(*aufbau_.orte) {
    if (!aufbau_.ordnerZaehlt) {
        suchpool_ = std::make_unique<QThreadPool>();
        suchpool_->setMaxThreadCount(1);
        Arbeiter::nimmAuf(*suchpool_);
        // The closure lives in this island and runs on the main thread only.
        aufbau_.ordnerZaehlt = [this](const Pfad& ordner, QObject* kontext,
                                      std::function<void(bool)> antwort) {
            QPointer<QObject> ziel(kontext);
            suchpool_->start([ordner, abbruch = suchAbbruch_, ziel, antwort = std::move(antwort)]() mutable {
                Hintergrund::liefere<bool>(ziel, std::move(antwort),
                                           Ziehpruefung::sucheErsten(ordner, abbruch.get()));
            });
        };
    }
    buehne_->videoBreite = &videoFertigBreite;
    wurzel_ = new IslandWurzel(*buehne_, sitzung_, panel_.get());

    QPointer<Island> selbst(this);
    buehne_->beiBewegung = [selbst] {
        if (selbst)
            selbst->bewege();
    };
    buehne_->beiZiehen = [selbst](bool zieht) {
        if (!selbst)
            return;
        selbst->ziehtAusIsland_ = zieht;
        if (!zieht)
            selbst->verstecke();
    };
    buehne_->beiKlick = [selbst] {
        if (selbst)
            selbst->klick();
    };
    panel_->beiDruck = [selbst] {
        if (selbst)
            selbst->angeklickt();
    };
    panel_->beiTaste = [selbst](int t) { return selbst && selbst->taste(t); };
    // A compositor that comes blends the window and needs no cut; one that goes leaves transparent pixels
    // black unless the window is cut to the drawn shape: also while the shape rests.
    connect(&Darstellung::instanz(), &Darstellung::zusammensetzerGeaendert, this, [this] {
        gesetzteForm_.reset();
        aktualisiereForm();
        panel_->update();
        qCDebug(islandProtokoll) << "Zusammensetzer:" << (zusammensetzerLaeuft() ? "an" : "aus");
    });
    sitzung_.melde = [selbst](const Meldung& meldung) {
        if (selbst)
            selbst->empfange(meldung);
    };
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        ziehwache_ = Ziehwache::starte(
            [selbst](const Ziehwache::Ziehung& z) {
                // Drags inside this program (its own lists, a result dragged out) open no drop field.
                if (selbst)
                    selbst->ziehen(z.aenderung, z.eigen ? QList<Pfad>() : z.dateien);
            },
            [selbst] {
                if (selbst)
                    selbst->losgelassen();
            });
        if (!ziehwache_)
            qCWarning(islandProtokoll)
                << "Ziehen auf dem Schreibtisch nicht hörbar: XInput 2.1 oder XFixes fehlt";
    }
}

Island::Island(Sitzung& sitzung, std::shared_ptr<Einstellungen> einstellungen)
    : Island(sitzung, std::move(einstellungen), Aufbau()) {}

Island::~Island() {
    if (takt_)
        takt_->halte();
    brichSucheAb();
    if (suchpool_) {
        Arbeiter::gibFrei(*suchpool_);
        suchpool_->waitForDone();
    }
}

void Island::brichSucheAb() {
    ordnersuche_ = 0;
    suchAbbruch_->store(true);
    suchAbbruch_ = std::make_shared<std::atomic<bool>>(false);
}

QWidget* Island::panel() const {
    return panel_.get();
}

bool Island::reduziert() const {
    return aufbau_.bewegungReduziert();
}

void Island::empfange(const Meldung& meldung) {
    if (const auto* v = std::get_if<meldung::VideoLaeuft>(&meldung)) {
        aufnahme_ = v->seit;
        // Milliseconds on the monotonic clock, which the recorder stamps on too.
        if (v->seit.laeuft())
            qCDebug(islandProtokoll).noquote() << "Uhr ab:" << v->seit.beginnMs();
    }
    if (std::holds_alternative<meldung::VideoEnde>(meldung)) {
        aufnahme_.reset();
        return;
    }
    struct Neu {
        IslandInhalt inhalt;
        std::optional<double> dauer;
    };
    const std::optional<Neu> neu =
        std::visit(Faelle{
                       [&](const meldung::Laeuft& m) -> std::optional<Neu> {
                           return Neu{inhalt::Laeuft{m.eintrag, sitzung_.stapel()}, std::nullopt};
                       },
                       [&](const meldung::Fortschritt& m) -> std::optional<Neu> {
                           return Neu{inhalt::Laeuft{m.eintrag, sitzung_.stapel()}, std::nullopt};
                       },
                       [&](const meldung::Fertig& m) -> std::optional<Neu> {
                           // Within a batch of several files only the batch's summary is shown; captures and
                           // clipboard results always are.
                           const auto& stapel = sitzung_.stapel();
                           if (std::holds_alternative<zustand::Aufgenommen>(m.eintrag.zustand) ||
                               m.eintrag.ohneDatei || !stapel || stapel->gesamt <= 1)
                               return Neu{inhalt::Erfolg{m.eintrag}, ergebnisDauer};
                           return std::nullopt;
                       },
                       [](const meldung::StapelFertig& m) -> std::optional<Neu> {
                           return Neu{inhalt::Zusammenfassung{m.eintraege}, ergebnisDauer};
                       },
                       [](const meldung::PdfFertig& m) -> std::optional<Neu> {
                           if (!m.ergebnis)
                               return std::nullopt;
                           return Neu{inhalt::PdfFertig{*m.ergebnis}, ergebnisDauer};
                       },
                       [](const meldung::Hinweis& m) -> std::optional<Neu> {
                           return Neu{inhalt::Hinweis{m.hinweis}, ergebnisDauer};
                       },
                       [](const meldung::VideoLaeuft& m) -> std::optional<Neu> {
                           return Neu{inhalt::VideoLaeuft{m.seit}, std::nullopt};
                       },
                       [](const meldung::VideoFertig& m) -> std::optional<Neu> {
                           return Neu{inhalt::VideoFertig{m.ergebnis}, ergebnisDauer};
                       },
                       [](const meldung::Helligkeit& m) -> std::optional<Neu> {
                           return Neu{inhalt::Helligkeit{m.name, m.stufe}, helligkeitDauer};
                       },
                       [&](const meldung::Rueckfrage&) -> std::optional<Neu> {
                           if (const auto& frage = sitzung_.rueckfrage())
                               return Neu{inhalt::Rueckfrage{*frage}, std::nullopt};
                           return std::nullopt;
                       },
                       [](const auto&) -> std::optional<Neu> { return std::nullopt; },
                   },
                   meldung);

    const bool ende = std::holds_alternative<meldung::Ende>(meldung);
    const bool frage = std::holds_alternative<meldung::Rueckfrage>(meldung);
    const auto laeuftInhalt = [](const std::optional<IslandInhalt>& i) {
        return i && (std::holds_alternative<inhalt::Laeuft>(*i) ||
                     std::holds_alternative<inhalt::VideoLaeuft>(*i));
    };
    const auto frageInhalt = [](const std::optional<IslandInhalt>& i) {
        return i && std::holds_alternative<inhalt::Rueckfrage>(*i);
    };

    if (inhalt_ && std::holds_alternative<inhalt::Ablegen>(*inhalt_)) {
        // The drop field holds the screen; the latest content comes back after it.
        if (neu) {
            vorAblegen_ = VorAblegen{neu->inhalt, neu->dauer};
            return;
        }
        if (vorAblegen_) {
            const std::optional<IslandInhalt> vorher = vorAblegen_->inhalt;
            if ((ende && laeuftInhalt(vorher)) || (frage && frageInhalt(vorher)))
                vorAblegen_.reset();
        }
        return;
    }
    if (neu) {
        zeige(neu->inhalt, neu->dauer);
        return;
    }
    if ((frage && frageInhalt(inhalt_)) || (ende && laeuftInhalt(inhalt_)))
        verstecke();
}

void Island::zeige(const IslandInhalt& inhalt, std::optional<double> dauer) {
    ausstehend_ = inhalt;
    const std::optional<Pfad> datei = zorvik::vorschau(inhalt);
    const auto* erfolg = std::get_if<inhalt::Erfolg>(&inhalt);
    const bool ausDaten = erfolg && erfolg->eintrag.png;
    if (!datei || (!ausDaten && aufbau_.gespeichert(*datei))) {
        ausstehend_.reset();
        zeigeSofort(inhalt, dauer);
        return;
    }
    // Whichever comes first, the thumbnail or the deadline, shows the content; the other finds it gone.
    QPointer<Island> selbst(this);
    auto weiter = [selbst, inhalt, dauer] {
        if (!selbst || selbst->ausstehend_ != inhalt)
            return;
        selbst->ausstehend_.reset();
        selbst->zeigeSofort(inhalt, dauer);
    };
    if (ausDaten) {
        // A clipboard result has no file to take a thumbnail of: its picture comes from its own bytes.
        Vorschaubilder::ladeAusDaten(*datei, *erfolg->eintrag.png, this, weiter);
    } else {
        aufbau_.ladeVorschau(*datei, this, weiter);
    }
    vorschaufrist_ = aufbau_.wecker.nach(vorschauWarten, weiter);
}

void Island::zeigeSofort(const IslandInhalt& inhalt, std::optional<double> dauer) {
    ausblenden_.reset();
    if (!sichtbar_ || !bildschirm_) {
        QScreen* schirm = QGuiApplication::screenAt(aufbau_.zeiger());
        if (!schirm)
            schirm = QGuiApplication::primaryScreen();
        if (!schirm)
            return;
        bildschirm_ = schirm;
    }
    inhalt_ = inhalt;
    const bool istFrage = std::holds_alternative<inhalt::Rueckfrage>(inhalt);
    frist_ = istFrage ? std::nullopt : dauer;

    const IslandForm form = islandFormFuer(
        einstellungen_ ? einstellungen_->text(QStringLiteral("meldungsort")).value_or(QString()) : QString(),
        bildschirm_);
    if (!sichtbar_ || buehne_->form() != form) {
        buehne_->beginne(form);
        stellePanel();
        sichtbar_ = true;
        // The shapes go on before the window is mapped: a window manager frames a translucent window in
        // black and cuts the frame only to the shape it finds when it takes the window, so without a
        // compositor an unshaped first map shows the whole canvas black until the shape catches up.
        panel_->winId();
        gesetzteForm_.reset(); // a new form or a window shown anew gets its shapes afresh
        aktualisiereForm();
        Bildschirmbuehne::zeige(panel_.get());
        emit sichtbarGeaendert(true);
    }
    qCDebug(islandProtokoll).noquote() << "Inhalt:" << schluessel(inhalt);
    if (const auto* h = std::get_if<inhalt::Hinweis>(&inhalt); h && !h->hinweis.unter.isEmpty())
        qCDebug(islandProtokoll).noquote() << "Hinweiszeile:" << h->hinweis.unter;
    buehne_->zeige(inhalt, reduziert());
    if (istFrage)
        nimmTastenAn();
    else
        gibTastenAb();
    if (frist_)
        blendeAus(*frist_);
}

void Island::blendeAus(double nach) {
    QPointer<Island> selbst(this);
    ausblenden_ = aufbau_.wecker.nach(nach, [selbst] {
        if (selbst)
            selbst->pruefeAusblenden();
    });
}

void Island::pruefeAusblenden() {
    // Held while a result is dragged out or the pointer rests on the shape; checked again every 0.5 s.
    if (ziehtAusIsland_ || sichtbarerRahmen().contains(aufbau_.zeiger())) {
        blendeAus(nachpruefen);
        return;
    }
    ausblenden_.reset();
    if (const auto& frage = sitzung_.rueckfrage())
        zeige(inhalt::Rueckfrage{*frage}, std::nullopt);
    else
        verstecke();
}

void Island::verstecke() {
    if (aufnahme_) {
        const IslandInhalt lauf = inhalt::VideoLaeuft{*aufnahme_};
        if (inhalt_ != lauf)
            zeige(lauf, std::nullopt);
        return;
    }
    ausblenden_.reset();
    gibTastenAb();
    if (inhalt_)
        qCDebug(islandProtokoll) << "Inhalt: keiner";
    inhalt_.reset();
    frist_.reset();
    ausstehend_.reset();
    if (sichtbar_)
        buehne_->zeige(std::nullopt, reduziert());
}

void Island::klick() {
    if (!inhalt_)
        return;
    const bool schliesst = std::visit(Faelle{
                                          [](const inhalt::Erfolg&) { return true; },
                                          [](const inhalt::Zusammenfassung&) { return true; },
                                          [](const inhalt::Hinweis&) { return true; },
                                          [](const inhalt::Helligkeit&) { return true; },
                                          [](const inhalt::PdfFertig&) { return true; },
                                          [](const inhalt::VideoFertig&) { return true; },
                                          [](const auto&) { return false; },
                                      },
                                      *inhalt_);
    if (!schliesst)
        return;
    if (const auto& frage = sitzung_.rueckfrage())
        zeige(inhalt::Rueckfrage{*frage}, std::nullopt);
    else
        verstecke();
}

void Island::angeklickt() {
    // The question takes keys only once the user has clicked the island: a Return typed into another
    // window must never accept a whole batch.
    if (tasten_ && !tastenFrei_) {
        tastenFrei_ = true;
        vorherAktiv_ = X11Fenster::aktivesFenster();
        panel_->erlaubeFokus(true);
    }
}

bool Island::taste(int taste) {
    if (!inhalt_ || !std::holds_alternative<inhalt::Rueckfrage>(*inhalt_) || !tastenFrei_)
        return false;
    const std::optional<bool> antwort = Automatik::antwortAufTaste(taste);
    if (!antwort)
        return false;
    Automatik::beantworte(sitzung_, *antwort);
    return true;
}

void Island::nimmTastenAn() {
    tasten_ = true;
}

void Island::gibTastenAb() {
    if (!tasten_)
        return;
    tasten_ = false;
    if (tastenFrei_) {
        tastenFrei_ = false;
        panel_->erlaubeFokus(false);
        // The island keeps showing the batch for a while; typing goes back where it went before.
        if (vorherAktiv_ && vorherAktiv_ != panel_->winId())
            X11Fenster::aktiviere(vorherAktiv_);
        vorherAktiv_ = 0;
    }
}

QRect Island::panelRahmen(const IslandForm& form, const QRect& f, const QRect& vf) {
    const auto rechts = [](const QRect& r) { return r.x() + r.width(); };
    const auto unten = [](const QRect& r) { return r.y() + r.height(); };
    const auto mitteX = [](const QRect& r) { return r.x() + r.width() / 2.0; };
    return std::visit(Faelle{
                          [&](const form::Notch& n) {
                              const int w =
                                  n.breite + 216 >= 480 ? static_cast<int>(n.breite + 216 + 48) : 528;
                              return QRect(qRound(mitteX(f) - w / 2.0), f.y(), w, 296);
                          },
                          [&](const form::Karte& k) {
                              const int w = 340, h = 264;
                              const int x = rechts(vf) - 12 - w;
                              return QRect(x, k.oben ? vf.y() + 8 : unten(vf) - 12 - h, w, h);
                          },
                          [&](const form::OhneNotch&) {
                              const int w = 512, h = 296;
                              return QRect(qRound(mitteX(f) - w / 2.0), vf.y() + 8, w, h);
                          },
                      },
                      form);
}

void Island::stellePanel() {
    if (!bildschirm_)
        return;
    const QRect rahmen =
        panelRahmen(buehne_->form(), bildschirm_->geometry(), bildschirm_->availableGeometry());
    panel_->setGeometry(rahmen);
    panel_->setFixedSize(rahmen.size());
    wurzel_->setGeometry(QRect(QPoint(), rahmen.size()));
}

QRect Island::sichtbarerRahmen() const {
    const Umriss& u = buehne_->umriss();
    const QRect p = panel_->geometry();
    const double x = p.x() + p.width() / 2.0 - u.breite / 2;
    const auto* karte = std::get_if<form::Karte>(&buehne_->form());
    const double y = karte && !karte->oben ? p.y() + p.height() - u.hoehe : p.y();
    // Rounded, not widened: a spring at rest lies within a hundredth of a point of its target.
    return QRect(qRound(x), qRound(y), qRound(std::max(u.breite, 0.0)), qRound(std::max(u.hoehe, 0.0)));
}

void Island::aktualisiereForm() {
    if (!sichtbar_)
        return;
    const Umriss& u = buehne_->umriss();
    const QRect global = sichtbarerRahmen();
    const QRect lokal = global.translated(-panel_->geometry().topLeft());
    const bool zusammensetzer = zusammensetzerLaeuft();
    // The shapes go to the X server only when they change; the corner radius shapes the window only
    // where no compositor blends it.
    const Formstand stand{lokal, u.deckkraft > 0, zusammensetzer ? 0 : u.radius, zusammensetzer};
    if (gesetzteForm_ == stand)
        return;
    const std::optional<Formstand> vorher = std::exchange(gesetzteForm_, stand);
    // A hidden pill takes no clicks at all.
    X11Fenster::setzeEingabeform(panel_.get(), u.deckkraft > 0 ? QRegion(lokal) : QRegion());
    if (zusammensetzer) {
        // A shape cut while no compositor ran would clip the blended edges and the card's shadow.
        if (!vorher || !vorher->zusammensetzer)
            X11Fenster::entferneSichtform(panel_.get());
        // Glass reads as frosted where the compositor blurs what lies behind the drawn shape.
        bitteUmUnschaerfe(panel_.get(), u.deckkraft > 0 ? QRegion(lokal) : QRegion(0, 0, 1, 1));
    } else {
        // Without a compositor the window cannot be translucent: it is cut to the drawn outline.
        const auto* karte = std::get_if<form::Karte>(&buehne_->form());
        const QPainterPath pfad = karte ? [&] {
            QPainterPath p;
            p.addRoundedRect(QRectF(lokal), u.radius, u.radius);
            return p;
        }()
                                        : islandUmriss(QRectF(QPointF(), QSizeF(panel_->size())), u.breite, u.hoehe,
                                                       u.radius, std::holds_alternative<form::OhneNotch>(buehne_->form()));
        X11Fenster::setzeSichtform(panel_.get(), QRegion(pfad.toFillPolygon().toPolygon()));
    }
}

void Island::bewege() {
    if (!sichtbar_)
        return;
    if (!takt_) {
        QPointer<Island> selbst(this);
        takt_ = std::make_unique<Takt>([selbst](double dt) { return selbst && selbst->bild(dt); },
                                       aufbau_.uhr, aufbau_.taktVonHand);
    }
    takt_->starte(panel_.get());
}

bool Island::bild(double dt) {
    const bool weiter = buehne_->schritt(dt);
    aktualisiereForm();
    if (weiter)
        return true;
    if (!buehne_->zurueck()) {
        if (islandProtokoll().isDebugEnabled() && buehne_->inhalt()) {
            qCDebug(islandProtokoll).noquote() << "Zeigt:" << schluessel(*buehne_->inhalt());
            protokolliereKnoepfe(islandProtokoll, *panel_);
        }
        return false;
    }
    Bildschirmbuehne::verberge(panel_.get());
    sichtbar_ = false;
    bildschirm_.clear();
    emit sichtbarGeaendert(false);
    return false;
}

void Island::ziehen(std::uint64_t aenderung, const QList<Pfad>& dateien) {
    if (aenderung == letzteZiehung_)
        return;
    letzteZiehung_ = aenderung;
    // The scan of the drag before is of no use any more.
    if (ordnersuche_)
        brichSucheAb();
    // A result dragged out of the overlay itself offers nothing to drop back.
    if (ziehtAusIsland_)
        return;
    if (einstellungen_ && !einstellungen_->wahrheit(QStringLiteral("ablagefeldBeimZiehen")).value_or(true))
        return;
    if (dateien.isEmpty())
        return;
    if (zumZusammenfuegen(dateien)) {
        zeigeAblagefeld(int(dateien.size()), dateien.first(), true);
        return;
    }
    QList<Pfad> bilder;
    std::copy_if(dateien.begin(), dateien.end(), std::back_inserter(bilder),
                 [](const Pfad& p) { return istKomprimierbar(p); });
    if (!bilder.isEmpty()) {
        zeigeAblagefeld(int(bilder.size()), bilder.first(), false);
        return;
    }
    const Ziehpruefung::Urteil urteil = Ziehpruefung::urteile(dateien, orte_, sitzung_.gelesenerOrdner);
    if (urteil.geschuetzterOrdner) {
        zeigeAblagefeld(std::nullopt, std::nullopt, false);
        return;
    }
    if (urteil.durchsuchbar.isEmpty())
        return;
    ordnersuche_ = ++suchen_;
    durchsuche(urteil.durchsuchbar, ordnersuche_);
}

void Island::durchsuche(QList<Pfad> ordner, std::uint64_t suche) {
    if (ordner.isEmpty())
        return;
    const Pfad erster = ordner.takeFirst();
    QPointer<Island> selbst(this);
    aufbau_.ordnerZaehlt(erster, this, [selbst, rest = std::move(ordner), suche](bool lohnt) {
        if (!selbst || selbst->ordnersuche_ != suche)
            return;
        if (!lohnt) {
            selbst->durchsuche(rest, suche);
            return;
        }
        selbst->ordnersuche_ = 0;
        selbst->zeigeAblagefeld(std::nullopt, std::nullopt, false);
    });
}

void Island::zeigeAblagefeld(std::optional<int> anzahl, std::optional<Pfad> erste, bool pdf) {
    // What shows now comes back after the drop field, timed content for its full time; a single result
    // does not.
    if (!inhalt_ || std::holds_alternative<inhalt::Erfolg>(*inhalt_))
        vorAblegen_.reset();
    else if (!std::holds_alternative<inhalt::Ablegen>(*inhalt_))
        vorAblegen_ = VorAblegen{*inhalt_, frist_};
    const inhalt::Ablegen feld{anzahl, std::move(erste), pdf};
    qCDebug(islandProtokoll).noquote() << "Ablagefeld:" << ablageZweiteZeile(feld.anzahl, feld.pdf);
    zeige(feld, std::nullopt);
}

void Island::losgelassen() {
    if (ordnersuche_)
        brichSucheAb();
    if (!inhalt_ || !std::holds_alternative<inhalt::Ablegen>(*inhalt_))
        return;
    const std::uint64_t ziehung = letzteZiehung_;
    QPointer<Island> selbst(this);
    nachLoslassen_ = aufbau_.wecker.nach(nachDemLoslassen, [selbst, ziehung] {
        // A new drag during the wait keeps its own drop field.
        if (!selbst || selbst->letzteZiehung_ != ziehung || !selbst->inhalt_ ||
            !std::holds_alternative<inhalt::Ablegen>(*selbst->inhalt_))
            return;
        const std::optional<VorAblegen> vorher = std::exchange(selbst->vorAblegen_, std::nullopt);
        if (vorher)
            selbst->zeigeSofort(vorher->inhalt, vorher->dauer);
        else
            selbst->verstecke();
    });
}

bool Island::zumZusammenfuegen(const QList<Pfad>& dateien) {
    return zorvik::zumZusammenfuegen(dateien);
}

} // namespace zorvik
