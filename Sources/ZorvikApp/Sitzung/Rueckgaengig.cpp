// Undo and the journal's memory across restarts: every reload first lets the core finish or roll back
// the swaps a crash left open, then shows the finished ones as entries. Reloads run one after another;
// undo waits for the current one, the lanes only for its recovery of the swaps left half done.

#include "Tausch/Dateien.hpp"
#include "Tausch/Ersatzordner.hpp"
#include "Shell/Ablage.hpp"
#include "Shell/Protokoll.hpp"
#include "Shell/Sprache.hpp"
#include "Sitzung/Sitzung.hpp"
#include "Tausch/Tausch.hpp"

#include <QDir>

#include <algorithm>
#include <limits>
#include <map>

namespace zorvik {

namespace {

bool rueckgaengigBar(const Zustand& z) {
    return std::holds_alternative<zustand::Verkleinert>(z) || std::holds_alternative<zustand::OrtEntfernt>(z);
}

std::optional<Pfad> papierkorbVon(const Zustand& z) {
    if (const auto* v = std::get_if<zustand::Verkleinert>(&z))
        return v->imPapierkorb;
    if (const auto* o = std::get_if<zustand::OrtEntfernt>(&z))
        return o->imPapierkorb;
    return std::nullopt;
}

// The file that fitted no expected state, when recovery found the record beyond resolving.
std::optional<Pfad> nichtEindeutig(const std::exception_ptr& fehler) {
    try {
        std::rethrow_exception(fehler);
    } catch (const ZorvikFehler& z) {
        if (const auto* u = z.als<ZorvikFehler::UnklarerZustand>())
            return u->pfad;
    } catch (...) {
    }
    return std::nullopt;
}

// A path as the user knows it, with their home folder as "~".
QString imHeim(const Pfad& pfad) {
    const QString text = pfadText(pfad);
    const QString heim = QDir::homePath();
    if (heim.size() > 1 && text.startsWith(heim + QLatin1Char('/')))
        return QLatin1Char('~') + text.mid(heim.size());
    return text;
}

std::int64_t abgezogen(std::int64_t wert, std::int64_t weg) {
    if (weg < 0 || wert - weg < 0)
        return 0;
    return wert - weg;
}

// What a failed undo leaves: whether the journal may still take the original back (its record stands as an
// undo begun, or is gone), so that its change of the totals waits for the next reload.
struct Rueckgabe {
    std::exception_ptr fehler;
    bool nochOffen = false;
};

// After a reload's recovery: the undo took the original back when its record is gone and the original's
// path holds a file that is not this swap's result (a record dropped for an emptied Trash leaves the result
// there, or nothing).
bool originalZurueck(const Pfad& original, const QUuid& id) {
    if (!Stand::von(original))
        return false;
    const auto marke = ergebnisMarkeWert(original);
    return !marke || *marke != id.toString(QUuid::WithoutBraces).toUpper();
}

} // namespace

Sitzung::Ruecknahme Sitzung::Ruecknahme::von(const QUuid& id, const Pfad& original, const QDateTime& verbucht,
                                             const Zustand& zustand) {
    Ruecknahme r{id, original, verbucht, zustand, {}};
    const char* art = std::holds_alternative<zustand::OrtEntfernt>(zustand) ? "ort" : "verkleinert";
    std::int64_t vorher = 0;
    std::int64_t nachher = 0;
    if (const auto* v = std::get_if<zustand::Verkleinert>(&zustand)) {
        vorher = v->vorher;
        nachher = v->nachher;
    }
    r.zeile = QStringLiteral("%1 %2 %3 %4 %5 %6")
                  .arg(id.toString(QUuid::WithoutBraces))
                  .arg(verbucht.toMSecsSinceEpoch())
                  .arg(QLatin1String(art))
                  .arg(vorher)
                  .arg(nachher)
                  .arg(QString::fromStdString(dateiUrl(original)));
    return r;
}

std::optional<Sitzung::Ruecknahme> Sitzung::Ruecknahme::aus(const QString& zeile) {
    const QStringList teile = zeile.split(u' ');
    if (teile.size() != 6)
        return std::nullopt;
    bool ok[3] = {};
    const QUuid id(teile[0]);
    const qint64 zeit = teile[1].toLongLong(&ok[0]);
    const qint64 vorher = teile[3].toLongLong(&ok[1]);
    const qint64 nachher = teile[4].toLongLong(&ok[2]);
    if (id.isNull() || !ok[0] || !ok[1] || !ok[2])
        return std::nullopt;
    Ruecknahme r;
    r.id = id;
    r.verbucht = QDateTime::fromMSecsSinceEpoch(zeit);
    try {
        r.original = pfadAusUrl(teile[5].toStdString());
    } catch (...) {
        return std::nullopt;
    }
    if (teile[2] == QLatin1String("ort"))
        r.zustand = zustand::OrtEntfernt{};
    else if (teile[2] == QLatin1String("verkleinert"))
        r.zustand = zustand::Verkleinert{vorher, nachher, {}};
    else
        return std::nullopt;
    r.zeile = zeile;
    return r;
}

void Sitzung::zaehleAus(Bilanz& b, const Zustand& zustand) {
    b.fertig = abgezogen(b.fertig, 1);
    if (const auto* v = std::get_if<zustand::Verkleinert>(&zustand)) {
        b.verkleinert = abgezogen(b.verkleinert, 1);
        if (v->nachher < v->vorher) {
            b.vorher = abgezogen(b.vorher, v->vorher);
            b.nachher = abgezogen(b.nachher, v->nachher);
        }
    }
}

std::shared_ptr<Aufgabe> Sitzung::rueckgaengig(const QUuid& id) {
    return starteRueckgaengig(id, {});
}

std::shared_ptr<Aufgabe> Sitzung::starteRueckgaengig(const QUuid& id,
                                                     std::function<void(const Pfad&)> zurueck) {
    if (imRueckgaengig_.contains(id))
        return nullptr;
    const auto e = eintrag(id);
    if (!e || !rueckgaengigBar(e->zustand) || !journal_ || !papierkorb_)
        return nullptr;
    imRueckgaengig_.insert(id);
    auto aufgabe = std::make_shared<Aufgabe>();
    const Eintrag eintrag = *e;
    const auto journal = journal_;
    const auto papierkorb = papierkorb_;
    // Counted today: open until the undo's end saves its change of the totals, in that same write.
    if (eintrag.verbucht && heute_.amTag(*eintrag.verbucht)) {
        zurueckOffen_[id] = Ruecknahme::von(id, eintrag.datei, *eintrag.verbucht, eintrag.zustand);
        speichereHeute();
    }

    const auto losgehen = [this, id, eintrag, journal, papierkorb, aufgabe, zurueck] {
        Hintergrund::fuehreAus<Rueckgabe>(
            this, false,
            [id, journal, papierkorb, einstellungen = einstellungen_, schrift = schrift_]() -> Rueckgabe {
                try {
                    // The undo stands among the open ones on disk before it moves any file.
                    if (einstellungen && !einstellungen->warteAufSchrift(schrift))
                        throw SchriftGescheitert();
                    stelleWiederHer(id, *journal, *papierkorb);
                    return {};
                } catch (...) {
                    Rueckgabe r{std::current_exception()};
                    try {
                        const auto t = journal->finde(id);
                        r.nochOffen = !t || t->phase == Tausch::Phase::rueckgaengig;
                    } catch (...) {
                        r.nochOffen = true;
                    }
                    return r;
                }
            },
            [this, id, eintrag, aufgabe, zurueck](Rueckgabe rueckgabe) {
                const std::exception_ptr fehler = rueckgabe.fehler;
                const bool warOffen = zurueckOffen_.count(id) > 0;
                if (!fehler || !rueckgabe.nochOffen)
                    zurueckOffen_.erase(id);
                if (!fehler) {
                    journal_->gibFrei(id);
                    aendereAlle([&](QList<Eintrag>& liste) {
                        liste.removeIf([&](const Eintrag& x) { return x.id == id; });
                    });
                    if (nachRueckgaengig)
                        nachRueckgaengig(eintrag.datei);
                    // Whoever asked (key, menu, overlay, list) sees the original is back, also where the
                    // result was on screen a moment ago.
                    if (zurueck)
                        zurueck(eintrag.datei);
                    else
                        poste(meldung::Hinweis{rueckgaengigHinweis(eintrag.datei)});
                    // The totals and the end of the open undo in one write.
                    if (eintrag.verbucht && heute_.amTag(*eintrag.verbucht))
                        aendereHeute([&](Bilanz& b) { zaehleAus(b, eintrag.zustand); });
                    else if (warOffen)
                        speichereHeute();
                } else {
                    if (warOffen && !rueckgabe.nochOffen)
                        speichereHeute();
                    Protokoll::verarbeitung().fehler(QString::fromUtf8("Rückgängig fehlgeschlagen für %1: %2")
                                                         .arg(pfadText(eintrag.datei), beschreibung(fehler)));
                    const QString text = grund(fehler);
                    aendereAlle([&](QList<Eintrag>& liste) {
                        for (auto& x : liste)
                            if (x.id == id) {
                                x.rueckgaengigFehler = text;
                                break;
                            }
                    });
                }
                imRueckgaengig_.remove(id);
                if (journalNachholen_)
                    ladeJournal();
                aufgabe->erfuelle();
            });
    };
    // Like a task: the first step comes after the current event, then the wait for the reload.
    const std::shared_ptr<Aufgabe> vorher = bereit_;
    Hintergrund::spaeter(this, [vorher, losgehen] {
        if (vorher)
            vorher->dann(losgehen);
        else
            losgehen();
    });
    return aufgabe;
}

QList<std::shared_ptr<Aufgabe>> Sitzung::rueckgaengig(const QList<QUuid>& alle) {
    // One note once every undo has ended; the originals in the order asked for, whichever came back first.
    struct Sammlung {
        QList<std::optional<Pfad>> zurueck;
        qsizetype offen = 0;
    };
    const auto sammlung = std::make_shared<Sammlung>();
    QList<std::shared_ptr<Aufgabe>> aufgaben;
    for (const auto& id : alle) {
        const qsizetype platz = sammlung->zurueck.size();
        auto a = starteRueckgaengig(
            id, [sammlung, platz](const Pfad& datei) { sammlung->zurueck[platz] = datei; });
        if (!a)
            continue;
        sammlung->zurueck.append(std::nullopt);
        aufgaben.append(std::move(a));
    }
    sammlung->offen = aufgaben.size();
    const QPointer<Sitzung> selbst(this);
    for (const auto& a : aufgaben)
        a->dann([selbst, sammlung] {
            if (--sammlung->offen > 0 || !selbst)
                return;
            QList<Pfad> dateien;
            for (const auto& datei : sammlung->zurueck)
                if (datei)
                    dateien.append(*datei);
            if (!dateien.isEmpty())
                selbst->poste(meldung::Hinweis{rueckgaengigHinweis(dateien)});
        });
    return aufgaben;
}

Hinweis Sitzung::rueckgaengigHinweis(const Pfad& datei) {
    return Hinweis{t(QStringLiteral("Original wiederhergestellt")), pfadText(datei.filename())};
}

Hinweis Sitzung::rueckgaengigHinweis(const QList<Pfad>& dateien) {
    if (dateien.size() == 1)
        return rueckgaengigHinweis(dateien.first());
    const QString erste = pfadText(dateien.value(0).filename());
    const QString welche =
        dateien.size() == 2
            ? t(QStringLiteral("%@ und %@"), {erste, pfadText(dateien[1].filename())})
            : t(QStringLiteral("%@ und %@ weitere"), {erste, QString::number(dateien.size() - 1)});
    return Hinweis{t(QStringLiteral("%@ Originale wiederhergestellt"), {QString::number(dateien.size())}),
                   welche};
}

std::optional<Eintrag> Sitzung::letzteVerkleinerte() const {
    for (const auto& e : alle_)
        if (rueckgaengigBar(e.zustand))
            return e;
    return std::nullopt;
}

QSet<QUuid> Sitzung::nichtMehrImPapierkorb(const QList<std::pair<QUuid, Pfad>>& paare) {
    // A copy on a volume that cannot be examined counts as still there.
    QSet<QUuid> weg;
    for (const auto& [id, ort] : paare)
        if (sicherWeg(ort))
            weg.insert(id);
    return weg;
}

std::shared_ptr<Aufgabe> Sitzung::pruefePapierkorb() {
    QList<std::pair<QUuid, Pfad>> paare;
    for (const auto& e : alle_)
        if (const auto ort = papierkorbVon(e.zustand))
            paare.append({e.id, *ort});
    auto aufgabe = std::make_shared<Aufgabe>();
    Hintergrund::fuehreAus<QSet<QUuid>>(
        this, false, [paare] { return nichtMehrImPapierkorb(paare); },
        [this, aufgabe](QSet<QUuid> weg) {
            if (!weg.isEmpty()) {
                aendereAlle([&](QList<Eintrag>& liste) {
                    liste.removeIf([&](const Eintrag& e) {
                        return weg.contains(e.id) && !imRueckgaengig_.contains(e.id);
                    });
                });
                if (journal_)
                    for (const auto& id : weg)
                        journal_->gibFrei(id);
            }
            aufgabe->erfuelle();
        });
    return aufgabe;
}

void Sitzung::ladeJournal() {
    if (!journal_ || !papierkorb_)
        return;
    if (arbeit_ || !imRueckgaengig_.isEmpty()) {
        journalNachholen_ = true;
        return;
    }
    journalNachholen_ = false;
    const std::shared_ptr<Aufgabe> vorher = bereit_;
    auto aufgabe = std::make_shared<Aufgabe>();
    auto sicher = std::make_shared<Aufgabe>();
    bereit_ = aufgabe;
    sicher_ = sicher;
    const auto journal = journal_;
    const auto papierkorb = papierkorb_;
    const QDateTime jetzt = jetzt_();
    const auto laden = [this, journal, papierkorb, jetzt, aufgabe, sicher] {
        // Those an undo of this run still works on are settled by its own end.
        QList<Ruecknahme> offen;
        for (const auto& [id, r] : zurueckOffen_)
            if (!imRueckgaengig_.contains(id))
                offen.append(r);
        // Swaps left half done come first: only they stand between new work and the files. Finished records,
        // however many, are settled after that while the lanes go on; their failures and the rest are
        // reported by the full pass.
        Hintergrund::fuehreAus<bool>(
            this, false,
            [journal, papierkorb] {
                try {
                    schliesseOffeneAb(*journal, *papierkorb);
                } catch (...) {
                }
                return true;
            },
            [this, journal, papierkorb, jetzt, aufgabe, sicher, offen](bool) {
                sicher->erfuelle();
                Hintergrund::fuehreAus<JournalStand>(
                    this, false,
                    [journal, papierkorb, jetzt, offen] {
                        return ausDemJournal(*journal, *papierkorb, jetzt, offen);
                    },
                    [this, aufgabe](JournalStand stand) {
                        wendeAn(stand);
                        aufgabe->erfuelle();
                    });
            });
    };
    if (vorher)
        vorher->dann(laden);
    else
        laden();
}

Sitzung::JournalStand Sitzung::ausDemJournal(Journal& journal, const Papierkorb& papierkorb,
                                             const QDateTime& jetzt, const QList<Ruecknahme>& offen) {
    const auto& protokoll = Protokoll::verarbeitung();
    const auto unlesbar = [&](const std::exception_ptr& fehler) {
        JournalStand stand;
        stand.fehler = journalFehler(journal, fehler, jetzt);
        return stand;
    };
    try {
        journal.alle();
    } catch (...) {
        return unlesbar(std::current_exception());
    }
    // Each a full copy of the journal that a cut between write and rename left.
    try {
        journal.raeumeTemporaereAuf();
    } catch (...) {
    }
    std::map<QUuid, QString> gescheitert;
    std::vector<std::pair<QUuid, std::exception_ptr>> nichtAbgeschlossen;
    try {
        nichtAbgeschlossen = schliesseAlleAb(journal, papierkorb);
    } catch (...) {
        return unlesbar(std::current_exception());
    }
    // With the swaps settled, what a crash or a quit in the middle of a file left in work folders is of no
    // further use.
    raeumeArbeitsordnerAuf();
    std::vector<Tausch> liste;
    try {
        liste = journal.alle();
    } catch (...) {
        return unlesbar(std::current_exception());
    }
    // A record that fits no expected state is reported once and then set aside: recovery still tries it
    // quietly, but it is neither logged nor shown again while it stays unresolved.
    QSet<QUuid> beiseite;
    for (const auto& [id, fehler] : nichtAbgeschlossen) {
        const auto satz =
            std::find_if(liste.begin(), liste.end(), [&](const Tausch& x) { return x.id == id; });
        const auto unklar = nichtEindeutig(fehler);
        if (satz != liste.end() && satz->beiseite && unklar) {
            beiseite.insert(id);
            continue;
        }
        protokoll.fehler(QStringLiteral("Tausch %1 nicht abgeschlossen: %2")
                             .arg(id.toString(QUuid::WithoutBraces), beschreibung(fehler)));
        gescheitert[id] = grund(fehler);
        if (satz == liste.end() || !unklar)
            continue;
        gescheitert[id] =
            t(QString::fromUtf8("Tausch nicht eindeutig, beiseitegelegt: bitte %@ selbst prüfen"),
              {imHeim(*unklar)});
        try {
            journal.besitze(id, [&] { journal.aendere(id, [](Tausch& x) { x.beiseite = true; }); });
        } catch (...) {
            // Unmarked, it is reported again at the next start.
        }
    }
    JournalStand stand;
    for (const Ruecknahme& r : offen) {
        const auto satz =
            std::find_if(liste.begin(), liste.end(), [&](const Tausch& x) { return x.id == r.id; });
        if (satz == liste.end())
            (originalZurueck(r.original, r.id) ? stand.zurueckgenommen : stand.nichtZurueck).insert(r.id);
        else if (satz->phase != Tausch::Phase::rueckgaengig)
            stand.nichtZurueck.insert(r.id);
    }

    std::stable_sort(liste.begin(), liste.end(),
                     [](const Tausch& a, const Tausch& b) { return a.zeit > b.zeit; });

    QList<Eintrag> eintraege;
    for (auto t : liste) {
        if (beiseite.contains(t.id))
            continue;
        if (t.vorher < 1 || t.nachher < 0) {
            protokoll.fehler(QString::fromUtf8("Tausch %1 mit ungültigen Grössen %2, %3")
                                 .arg(t.id.toString(QUuid::WithoutBraces))
                                 .arg(t.vorher)
                                 .arg(t.nachher));
            t.vorher = 0;
            t.nachher = 0;
        }
        Eintrag e;
        e.id = t.id;
        e.datei = t.original;
        e.verbucht = Tausch::zeitpunkt(t.zeit);
        if (const auto f = gescheitert.find(t.id); f != gescheitert.end()) {
            e.zustand = zustand::Fehler{f->second};
            e.offenImJournal = true;
        } else if (t.phase == Tausch::Phase::fertig && t.imPapierkorb) {
            if (t.nurOrt.value_or(false))
                e.zustand = zustand::OrtEntfernt{*t.imPapierkorb};
            else
                e.zustand = zustand::Verkleinert{t.vorher, t.nachher, *t.imPapierkorb};
            if (!t.gleicherPfad())
                e.ergebnis = t.ergebnis;
        } else {
            continue;
        }
        eintraege.append(e);
    }
    stand.eintraege = std::move(eintraege);
    return stand;
}

void Sitzung::wendeAn(const JournalStand& stand) {
    setzeJournalFehler(stand.fehler);
    if (stand.fehler)
        return;
    bucheNach(stand);
    std::vector<QUuid> ids;
    QSet<QUuid> neu;
    for (const auto& e : stand.eintraege) {
        ids.push_back(e.id);
        neu.insert(e.id);
    }
    if (journal_)
        journal_->schuetze(ids);

    QList<Eintrag> liste = alle_;
    liste.removeIf([&](const Eintrag& e) {
        return e.offenImJournal && !imRueckgaengig_.contains(e.id) && !neu.contains(e.id);
    });
    for (const auto& e : stand.eintraege) {
        const auto gehalten =
            std::find_if(liste.begin(), liste.end(), [&](const Eintrag& x) { return x.id == e.id; });
        if (gehalten != liste.end()) {
            if (gehalten->offenImJournal && !imRueckgaengig_.contains(e.id))
                *gehalten = e;
            continue;
        }
        // Newest first by booking time; entries of this run without one stay ahead of the journal's.
        const auto stelle = std::find_if(liste.begin(), liste.end(), [&](const Eintrag& x) {
            if (!x.verbucht || !e.verbucht)
                return false;
            return *x.verbucht < *e.verbucht;
        });
        liste.insert(stelle, e);
    }
    setzeAlle(liste);
}

QString Sitzung::journalFehler(Journal& journal, const std::exception_ptr& fehler, const QDateTime& jetzt) {
    const auto& protokoll = Protokoll::verarbeitung();
    protokoll.fehler(QStringLiteral("Journal nicht lesbar: %1").arg(beschreibung(fehler)));
    bool unlesbar = false;
    try {
        std::rethrow_exception(fehler);
    } catch (const JournalUnlesbar&) {
        unlesbar = true;
    } catch (...) {
    }
    if (!unlesbar)
        return QString::fromUtf8("Journal nicht erreichbar, Rückgängig aus früheren Sitzungen fehlt");
    try {
        const Pfad kopie = journal.sichereUnlesbares(jetzt);
        return t(QStringLiteral("Journal nicht lesbar, gesichert als %@"), {pfadText(kopie.filename())});
    } catch (...) {
        protokoll.fehler(
            QStringLiteral("Kopie des Journals gescheitert: %1").arg(beschreibung(std::current_exception())));
        return QStringLiteral("Journal nicht lesbar, Kopie gescheitert");
    }
}

} // namespace zorvik
