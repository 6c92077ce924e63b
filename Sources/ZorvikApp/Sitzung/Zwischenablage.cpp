// Shrinking the image on the clipboard: read it, shrink it off the main thread, and write it back only when
// nobody changed the clipboard meanwhile.

#include "Bild/Bilddaten.hpp"
#include "Shell/Ablage.hpp"
#include "Shell/Protokoll.hpp"
#include "Shell/Sprache.hpp"
#include "Sitzung/Sitzung.hpp"
#include "Sitzung/X11Zwischenablage.hpp"

#include <QClipboard>
#include <QMimeData>
#include <QMimeDatabase>
#include <QPointer>
#include <QUrl>

namespace zorvik {

namespace {

// The clipboard has no change count of its own: this child of the clipboard counts its change signals from
// the first time a run looks at it.
class Ablagezaehler final : public QObject {
public:
    explicit Ablagezaehler(QClipboard& ablage) : QObject(&ablage) {
        setObjectName(QStringLiteral("zorvik-ablagezaehler"));
        connect(&ablage, &QClipboard::dataChanged, this, [this] { ++stand_; });
    }
    quint64 stand() const { return stand_; }

    static Ablagezaehler& fuer(QClipboard& ablage) {
        auto* z = ablage.findChild<Ablagezaehler*>(QStringLiteral("zorvik-ablagezaehler"),
                                                   Qt::FindDirectChildrenOnly);
        return z ? *z : *new Ablagezaehler(ablage);
    }

private:
    quint64 stand_ = 0;
};

Hinweis ablageHinweis(const QString& text) {
    return Hinweis{text, QStringLiteral("ZWISCHENABLAGE")};
}

// The MIME type for a file extension; PNG when the extension names none.
QString typFuer(const QString& endung) {
    for (const auto& t : Sitzung::ablagetypen)
        if (endung == QLatin1String(t.endung))
            return QString::fromLatin1(t.typ);
    const QMimeType typ =
        QMimeDatabase().mimeTypeForFile(QStringLiteral("x.") + endung, QMimeDatabase::MatchExtension);
    return typ.isDefault() ? QStringLiteral("image/png") : typ.name();
}

// Whether the clipboard still holds what the run took, told to `weiter` on the main thread. X delivers the
// news of an ownership change some time after the change, so a notice may also stand for a change that
// happened before the run began: only a clipboard that no longer holds the same image counts as changed.
// Another program's image is read again off the main thread, as at the start.
void pruefeUnveraendert(QObject* bei, QClipboard& ablage, quint64 stand, const Sitzung::Ablagearbeit& arbeit,
                        std::function<void(bool)> weiter) {
    if (Ablagezaehler::fuer(ablage).stand() == stand)
        return weiter(true);
    const auto gleich = [arbeit](const std::optional<Sitzung::Ablagebild>& jetzt) {
        return jetzt && jetzt->endung == arbeit.endung && jetzt->daten == arbeit.daten;
    };
    auto lies = X11Zwischenablage::fremdleser(ablage);
    if (!lies)
        return weiter(gleich(Sitzung::bild(ablage)));
    Hintergrund::fuehreAus<bool>(
        bei, false, [lies, gleich] { return gleich(lies()); }, std::move(weiter));
}

} // namespace

const std::array<Sitzung::Ablagetyp, 4> Sitzung::ablagetypen{{
    {"image/png", "png"},
    {"image/jpeg", "jpg"},
    {"image/heic", "heic"},
    {"image/tiff", "tiff"},
}};

Hinweis Sitzung::keinBildHinweis() {
    return ablageHinweis(t(QStringLiteral("Kein Bild in der Zwischenablage")));
}

std::optional<Sitzung::Ablagebild> Sitzung::bild(QClipboard& ablage) {
    const QMimeData* daten = ablage.mimeData();
    if (!daten)
        return std::nullopt;
    const QStringList formate = daten->formats();
    // A copied file, even an image file, is not the clipboard's image.
    if (formate.contains(QStringLiteral("text/uri-list")))
        for (const QUrl& url : daten->urls())
            if (url.isLocalFile())
                return std::nullopt;
    for (const auto& t : ablagetypen) {
        // Only what the clipboard really offers: Qt would convert other image types on request.
        if (!formate.contains(QLatin1String(t.typ)))
            continue;
        const QByteArray bytes = daten->data(QLatin1String(t.typ));
        if (!bytes.isEmpty())
            return Ablagebild{bytes, QString::fromLatin1(t.endung)};
    }
    return std::nullopt;
}

Bilddaten::Ausgang Sitzung::verkleinereAblagebild(const Ablagearbeit& a) {
    return Bilddaten::verkleinere(a.daten, a.endung, a.positionEntfernen, a.halbieren, a.laengsteKante,
                                  a.heicZuJPG);
}

std::shared_ptr<Aufgabe> Sitzung::verkleinereZwischenablage(QClipboard& ablage) {
    if (ablageLaeuft_) {
        // No second run, but the key must not look dead: the first may be waiting for memory a while.
        poste(meldung::Hinweis{ablageHinweis(t(QStringLiteral("Zwischenablage wird schon verkleinert")))});
        return nullptr;
    }
    Ablagearbeit arbeit;
    arbeit.positionEntfernen = einstellungen_->wahrheit(QStringLiteral("positionEntfernen")).value_or(true);
    arbeit.laengsteKante = laengsteKante();
    arbeit.heicZuJPG = einstellungen_->wahrheit(QStringLiteral("heicZuJPG")).value_or(false);
    arbeit.halbieren = einstellungen_->wahrheit(QStringLiteral("bildschirmfotosHalbieren")).value_or(true);
    const Pfad anzeige = t(QStringLiteral("Zwischenablage")).toStdString();
    const quint64 stand = Ablagezaehler::fuer(ablage).stand();
    auto aufgabe = std::make_shared<Aufgabe>();
    QPointer<QClipboard> ziel(&ablage);
    const auto ende = [this, aufgabe] {
        ablageLaeuft_ = false;
        aufgabe->erfuelle();
    };

    // The last step, once the clipboard is known to hold what the run took.
    const auto schreibeZurueck = [this, ziel, anzeige, ende](const Ablagearbeit& arbeit,
                                                             const Bilddaten::ausgang::Kleiner& kleiner) {
        auto* neu = new QMimeData;
        neu->setData(typFuer(kleiner.endung), kleiner.daten);
        ziel->clear();
        // The writer owns the item from here on, also when it fails.
        if (!schreibeAblage(*ziel, neu)) {
            ziel->clear();
            auto* alt = new QMimeData;
            alt->setData(typFuer(arbeit.endung), arbeit.daten);
            ziel->setMimeData(alt);
            poste(meldung::Hinweis{ablageHinweis(t(QStringLiteral("Zwischenablage gescheitert")))});
            return ende();
        }
        pruefeTag();
        const auto vorher = std::int64_t(arbeit.daten.size());
        const auto nachher = std::int64_t(kleiner.daten.size());
        aendereHeute([&](Bilanz& b) {
            b.fertig = saettigend(b.fertig, 1);
            b.verkleinert = saettigend(b.verkleinert, 1);
            b.vorher = saettigend(b.vorher, vorher);
            b.nachher = saettigend(b.nachher, nachher);
        });
        Pfad datei = anzeige;
        datei += "." + kleiner.endung.toStdString();
        Eintrag e = Eintrag::neu(datei, zustand::Aufgenommen{vorher, nachher});
        e.ohneDatei = true;
        if (kleiner.endung == QLatin1String("png"))
            e.png = kleiner.daten;
        poste(meldung::Fertig{e});
        ende();
    };

    // The shrink of the bytes read, off the main thread.
    const auto verkleinere = [this, ziel, anzeige, stand, ende, schreibeZurueck](const Ablagearbeit& arbeit) {
        struct Lauf {
            std::optional<Bilddaten::Ausgang> ausgang;
            std::exception_ptr fehler;
        };
        Hintergrund::fuehreAus<Lauf>(
            this, false,
            [arbeit, verkleinere = verkleinereAblage] {
                Lauf lauf;
                try {
                    lauf.ausgang = verkleinere(arbeit);
                } catch (...) {
                    lauf.fehler = std::current_exception();
                }
                return lauf;
            },
            [this, arbeit, anzeige, stand, ziel, ende, schreibeZurueck](Lauf lauf) {
                if (lauf.fehler) {
                    Protokoll::verarbeitung().fehler(QStringLiteral("Zwischenablage nicht verkleinert: %1")
                                                         .arg(beschreibung(lauf.fehler)));
                    poste(meldung::Hinweis{ablageHinweis(grund(lauf.fehler))});
                    return ende();
                }
                if (const auto* belassen = std::get_if<Bilddaten::ausgang::Belassen>(&*lauf.ausgang)) {
                    Eintrag e = Eintrag::neu(anzeige, zustand(belassen->ergebnis));
                    e.ohneDatei = true;
                    poste(meldung::Fertig{e});
                    return ende();
                }
                const auto kleiner = std::get<Bilddaten::ausgang::Kleiner>(*lauf.ausgang);
                const auto geaendert = [this, ende] {
                    poste(meldung::Hinweis{
                        ablageHinweis(t(QStringLiteral("Zwischenablage inzwischen geändert")))});
                    ende();
                };
                if (!ziel)
                    return geaendert();
                pruefeUnveraendert(this, *ziel, stand, arbeit,
                                   [ziel, arbeit, kleiner, geaendert, schreibeZurueck](bool unveraendert) {
                                       if (!unveraendert || !ziel)
                                           return geaendert();
                                       schreibeZurueck(arbeit, kleiner);
                                   });
            });
    };

    auto lies = X11Zwischenablage::fremdleser(ablage);
    if (!lies) {
        const auto gelesen = bild(ablage);
        if (!gelesen) {
            poste(meldung::Hinweis{keinBildHinweis()});
            return nullptr;
        }
        arbeit.daten = gelesen->daten;
        arbeit.endung = gelesen->endung;
        ablageLaeuft_ = true;
        verkleinere(arbeit);
        return aufgabe;
    }
    // Another program hands the bytes over at its own pace, a large image in many pieces: read on a
    // worker, the run counting as started, so that a second press is answered as during the shrink.
    ablageLaeuft_ = true;
    Hintergrund::fuehreAus<std::optional<Ablagebild>>(
        this, false, [lies] { return lies(); },
        [this, ziel, arbeit, ende, verkleinere](std::optional<Ablagebild> gelesen) mutable {
            if (!gelesen || !ziel) {
                poste(meldung::Hinweis{keinBildHinweis()});
                return ende();
            }
            arbeit.daten = std::move(gelesen->daten);
            arbeit.endung = gelesen->endung;
            verkleinere(arbeit);
        });
    return aufgabe;
}

} // namespace zorvik
