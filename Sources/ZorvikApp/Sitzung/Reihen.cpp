// Intake, the ranked queue and its two lanes: one for images and everything else, one for videos. The
// lanes are small state machines on the main thread; they leave it only for the folder listing and the
// work on one file, and every step after a wait looks at the queue afresh.

#include "Bildweg/Formate.hpp"
#include "Shell/Bildschirmbuehne.hpp"
#include "Shell/Dateiwahl.hpp"
#include "Shell/Sprache.hpp"
#include "Sitzung/Automatik.hpp"
#include "Sitzung/Sitzung.hpp"
#include "Video/Videosteuerung.hpp"

#include <QCollator>
#include <QDir>
#include <QFileDialog>
#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QStandardPaths>
#include <QTimer>

#include <sys/stat.h>

#include <algorithm>
#include <limits>
#include <system_error>

namespace zorvik {

namespace {

bool istVideo(const Pfad& datei) {
    return Video::endungen().count(endung(datei)) > 0;
}

// The desktop's own Trash on the home file system; other Trash folders are hidden and skipped as such.
Pfad heimPapierkorb() {
    return Pfad(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation).toStdString()) /
           "Trash";
}

struct Sammler {
    QList<Sitzung::Ordnerinhalt::Fehler> fehler;
};

void sammle(const Pfad& ordner, const Pfad& papierkorb, QList<Pfad>& dateien, Sammler& sammler,
            QList<Sitzung::Ordnerinhalt::Fehler>& lesefehler) {
    std::error_code fehler;
    std::filesystem::directory_iterator it(ordner, fehler);
    if (fehler) {
        sammler.fehler.append({ordner, Sitzung::grund(std::system_error(fehler))});
        return;
    }
    for (const std::filesystem::directory_iterator ende; it != ende; it.increment(fehler)) {
        const Pfad pfad = it->path();
        // Hidden items stay out, and with them the ".zorvik-" work folders and the ".Trash" folders.
        if (pfad.filename().native().starts_with('.'))
            continue;
        struct stat st {};
        if (::lstat(pfad.c_str(), &st) != 0) {
            lesefehler.append({pfad, Sitzung::grund(std::system_error(errno, std::generic_category()))});
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            if (pfad != papierkorb)
                sammle(pfad, papierkorb, dateien, sammler, lesefehler);
            continue;
        }
        // Links are neither entered nor taken: the file they point to may lie anywhere.
        if (S_ISREG(st.st_mode) && istKomprimierbar(pfad))
            dateien.append(pfad);
    }
    if (fehler)
        sammler.fehler.append({ordner, Sitzung::grund(std::system_error(fehler))});
}

// Qt's own dialog in a file mode opens a chosen folder instead of returning it. This one returns what is
// chosen, files and folders alike; names that do not exist still get Qt's own checks and messages.
class DateienUndOrdner final : public QFileDialog {
public:
    using QFileDialog::QFileDialog;

    // Qt names the button "Open" while a folder is chosen; here that folder is shrunk, so the button
    // keeps its own title. Connected after Qt's own handlers, so this runs last.
    void behalteKnopftitel(const QString& titel) {
        setLabelText(QFileDialog::Accept, titel);
        auto* knoepfe = findChild<QDialogButtonBox*>();
        if (!knoepfe)
            return;
        const auto setze = [knoepfe, titel] {
            for (QAbstractButton* knopf : knoepfe->buttons())
                if (knoepfe->buttonRole(knopf) == QDialogButtonBox::AcceptRole)
                    knopf->setText(titel);
        };
        if (auto* name = findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
            connect(name, &QLineEdit::textChanged, this, setze);
        connect(this, &QFileDialog::currentChanged, this, setze);
        connect(this, &QFileDialog::directoryEntered, this, setze);
    }

    void accept() override {
        const QStringList gewaehlt = selectedFiles();
        const bool alleDa =
            !gewaehlt.isEmpty() && std::all_of(gewaehlt.begin(), gewaehlt.end(),
                                               [](const QString& p) { return QFileInfo::exists(p); });
        if (alleDa)
            QDialog::accept();
        else
            QFileDialog::accept();
    }
};

} // namespace

QString Sitzung::standardisiert(const Pfad& pfad) {
    return QDir::cleanPath(QDir::current().absoluteFilePath(pfadText(pfad)));
}

void Sitzung::reihe(const Warteposten& posten) {
    const auto stelle = std::find_if(warteschlange_.begin(), warteschlange_.end(),
                                     [&](const Warteposten& w) { return w.rang > posten.rang; });
    warteschlange_.insert(stelle, posten);
}

void Sitzung::lege(const QList<Pfad>& dateien, bool automatik) {
    QList<Pfad> genommen;
    QList<Pfad> zuPruefen;
    for (const auto& datei : dateien) {
        const QString pfad = standardisiert(datei);
        if (imStapel_.contains(pfad) || inPruefung_.contains(pfad))
            continue;
        // The watcher hands on a file the user opened, and its swap, as a new file; the user opens what
        // the automation is about to finish. Only the state on disk tells whether it is the same file.
        if (const auto e = erledigt_.constFind(pfad); e != erledigt_.cend() && e->automatik != automatik) {
            inPruefung_.insert(pfad);
            zuPruefen.append(datei);
            continue;
        }
        imStapel_.insert(pfad);
        genommen.append(datei);
    }
    if (!zuPruefen.isEmpty())
        pruefeErledigte(zuPruefen, automatik);
    if (genommen.isEmpty())
        return;

    QList<Eintrag> neue;
    for (const auto& datei : genommen)
        neue.append(Eintrag::neu(datei));
    aendereAlle([&](QList<Eintrag>& liste) { liste = neue + liste; });
    for (const auto& e : neue) {
        reihe({e.id, e.datei, automatik, naechsterRang_});
        if (naechsterRang_ < std::numeric_limits<std::int64_t>::max())
            ++naechsterRang_;
        stapelIDs_.append(e.id);
    }
    if (!stapel_)
        setzeStapel(Stapel{});
    aendereStapel([&](Stapel& s) { s.gesamt += int(neue.size()); });
    arbeite();
}

void Sitzung::pruefeErledigte(const QList<Pfad>& dateien, bool automatik) {
    using Staende = QList<std::optional<Stand>>;
    Hintergrund::fuehreAus<Staende>(
        this, false,
        [dateien] {
            Staende staende;
            for (const Pfad& datei : dateien)
                staende.append(Stand::von(datei));
            return staende;
        },
        [this, dateien, automatik](Staende staende) {
            QList<Pfad> neu;
            for (qsizetype i = 0; i < dateien.size(); ++i) {
                const QString pfad = standardisiert(dateien[i]);
                inPruefung_.remove(pfad);
                const auto e = erledigt_.constFind(pfad);
                if (e != erledigt_.cend() && staende[i] && *staende[i] == e->stand)
                    continue; // the very file the other intake left there
                erledigt_.remove(pfad);
                neu.append(dateien[i]);
            }
            if (!neu.isEmpty())
                lege(neu, automatik);
        });
}

void Sitzung::waehle() {
    DateienUndOrdner dialog(nullptr, t(QString::fromUtf8("Dateien wählen")));
    // Files and folders alike, several at once: only Qt's own dialog can be taught that mix.
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.behalteKnopftitel(t(QStringLiteral("Verkleinern")));
    if (einstellungen_)
        dialog.setDirectory(Dateiwahl::startordner(Automatik::startordner(*einstellungen_)));
    if (Bildschirmbuehne::echt())
        dialog.activateWindow();
    if (dialog.exec() != QDialog::Accepted)
        return;
    Dateiwahl::merke(dialog.directory().absolutePath());
    QList<Pfad> gewaehlt;
    for (const auto& datei : dialog.selectedFiles())
        gewaehlt.append(Pfad(datei.toStdString()));
    if (!gewaehlt.isEmpty())
        lege(gewaehlt, false);
}

void Sitzung::arbeite() {
    const auto hat = [&](bool video) {
        return std::any_of(warteschlange_.begin(), warteschlange_.end(),
                           [&](const Warteposten& w) { return istVideo(w.datei) == video; });
    };
    if (!bildReihe_ && hat(false))
        starteReihe(false);
    if (!videoReihe_ && hat(true))
        starteReihe(true);
    if (!arbeit_ && (bildReihe_ || videoReihe_))
        arbeit_ = true;
}

void Sitzung::starteReihe(bool video) {
    (video ? videoReihe_ : bildReihe_) = true;
    // Like a freshly started task, the lane takes its first step after the current event; it waits once
    // for the journal reload that was current when it started to have sorted out the swaps left half done.
    const std::shared_ptr<Aufgabe> vorher = sicher_;
    Hintergrund::spaeter(this, [this, video, vorher] {
        if (vorher)
            vorher->dann([this, video] { arbeiteAb(video); });
        else
            arbeiteAb(video);
    });
}

void Sitzung::arbeiteAb(bool video) {
    const auto stelle = std::find_if(warteschlange_.begin(), warteschlange_.end(),
                                     [&](const Warteposten& w) { return istVideo(w.datei) == video; });
    if (stelle == warteschlange_.end()) {
        reiheEndet(video);
        return;
    }
    const Warteposten posten = *stelle;
    warteschlange_.erase(stelle);
    QPointer<Sitzung> selbst(this);
    const auto weiter = [selbst, video] {
        Hintergrund::spaeter(selbst, [selbst, video] {
            if (selbst)
                selbst->arbeiteAb(video);
        });
    };

    if (const auto steuerung = videos_.find(posten.id); steuerung != videos_.end()) {
        // A paused job that the user resumed: it goes on inside the work that started it.
        setze(posten.id, zustand::Laeuft{});
        if (const auto e = eintrag(posten.id))
            poste(meldung::Laeuft{*e});
        videoFrei_ = Videofrei{posten.id, weiter};
        steuerung->second->setzeFort();
        return;
    }

    Hintergrund::fuehreAus<std::optional<Ordnerinhalt>>(
        this, false, [datei = posten.datei] { return inhalt(datei); },
        [this, posten, video, weiter](std::optional<Ordnerinhalt> liste) {
            if (liste) {
                oeffne(posten.id, *liste, posten.niedrig, posten.rang);
                arbeite();
                weiter();
            } else if (video) {
                videoFrei_ = Videofrei{posten.id, weiter};
                const QUuid id = posten.id;
                fuehreAus(id, posten.datei, posten.niedrig, [this, id] { gibVideoreiheFrei(id); });
            } else {
                fuehreAus(posten.id, posten.datei, posten.niedrig, weiter);
            }
        });
}

void Sitzung::reiheEndet(bool video) {
    (video ? videoReihe_ : bildReihe_) = false;
    if (bildReihe_ || videoReihe_ || !arbeit_)
        return;

    // Both lanes ran dry: the batch ends.
    const std::optional<Stapel> stapel = stapel_;
    const QList<QUuid> ids = stapelIDs_;
    setzeStapel(std::nullopt);
    stapelIDs_.clear();
    imStapel_.clear();
    for (const auto& [id, steuerung] : videos_)
        if (const auto e = eintrag(id))
            imStapel_.insert(standardisiert(e->datei));
    arbeit_ = false;
    // What the batch's work freed goes back to the system once the lanes stay idle a moment: the
    // thumbnails of its last results are made meanwhile.
    QTimer::singleShot(2000, this, [this] {
        if (!arbeit_)
            Hintergrund::gibSpeicherZurueck();
    });
    if (journalNachholen_)
        ladeJournal();
    if (stapel && stapel->gesamt > 1 && melde) {
        // A retry within the batch joins it a second time; its entry is still shown once.
        QList<Eintrag> eintraege;
        QSet<QUuid> gezeigt;
        for (const auto& id : ids)
            if (const auto e = eintrag(id); e && !gezeigt.contains(id)) {
                gezeigt.insert(id);
                eintraege.append(*e);
            }
        poste(meldung::StapelFertig{eintraege});
    }
}

void Sitzung::gibVideoreiheFrei(const QUuid& id) {
    if (!videoFrei_ || videoFrei_->id != id)
        return;
    const auto frei = std::move(videoFrei_->frei);
    videoFrei_.reset();
    frei();
}

std::optional<Sitzung::Ordnerinhalt> Sitzung::inhalt(const Pfad& pfad) {
    // A link to a folder is not entered, here as below.
    struct stat st {};
    if (::lstat(pfad.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return std::nullopt;
    return durchsuche(pfad);
}

Sitzung::Ordnerinhalt Sitzung::durchsuche(const Pfad& ordner) {
    Ordnerinhalt ergebnis;
    std::error_code fehler;
    std::filesystem::directory_iterator probe(ordner, fehler);
    if (fehler) {
        ergebnis.fehler.append({ordner, QStringLiteral("Ordner nicht lesbar")});
        return ergebnis;
    }
    Sammler sammler;
    QList<Ordnerinhalt::Fehler> lesefehler;
    QList<Pfad> dateien;
    sammle(ordner, heimPapierkorb(), dateien, sammler, lesefehler);

    // The file manager's order: runs of digits by value, case ignored; equal paths keep their order.
    // The C locale's collator knows no numeric mode; English stands in for it there.
    const QLocale sprache =
        QLocale::system().language() == QLocale::C ? QLocale(QLocale::English) : QLocale::system();
    QCollator collator(sprache);
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(dateien.begin(), dateien.end(), [&](const Pfad& a, const Pfad& b) {
        return collator.compare(pfadText(a), pfadText(b)) < 0;
    });
    ergebnis.dateien = dateien;
    ergebnis.fehler = sammler.fehler + lesefehler;
    return ergebnis;
}

void Sitzung::oeffne(const QUuid& id, const Ordnerinhalt& inhalt, bool niedrig, std::int64_t rang) {
    QList<Eintrag> wartende;
    for (const auto& datei : inhalt.dateien) {
        const QString pfad = standardisiert(datei);
        if (imStapel_.contains(pfad))
            continue;
        imStapel_.insert(pfad);
        wartende.append(Eintrag::neu(datei));
    }
    QList<Eintrag> fehlerhafte;
    for (const auto& f : inhalt.fehler)
        fehlerhafte.append(Eintrag::neu(f.datei, zustand::Fehler{f.grund}));

    aendereAlle([&](QList<Eintrag>& liste) {
        qsizetype stelle = 0;
        for (qsizetype i = 0; i < liste.size(); ++i)
            if (liste[i].id == id) {
                stelle = i;
                break;
            }
        liste.removeIf([&](const Eintrag& e) { return e.id == id; });
        stelle = std::min(stelle, liste.size());
        const QList<Eintrag> neu = wartende + fehlerhafte;
        for (qsizetype i = 0; i < neu.size(); ++i)
            liste.insert(stelle + i, neu[i]);
    });
    for (const auto& e : wartende)
        reihe({e.id, e.datei, niedrig, rang});
    stapelIDs_.removeAll(id);
    for (const auto& e : wartende)
        stapelIDs_.append(e.id);
    for (const auto& e : fehlerhafte)
        stapelIDs_.append(e.id);
    aendereStapel([&](Stapel& s) {
        s.gesamt += int(wartende.size() + fehlerhafte.size()) - 1;
        s.fehler += int(fehlerhafte.size());
    });
}

} // namespace zorvik
