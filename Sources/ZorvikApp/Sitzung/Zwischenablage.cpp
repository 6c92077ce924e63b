// Shrinking the image on the clipboard: read it, shrink it off the main thread, and write it back only when
// nobody changed the clipboard meanwhile.

#include "Bild/Bilddaten.hpp"
#include "Shell/Ablage.hpp"
#include "Shell/Protokoll.hpp"
#include "Shell/Sprache.hpp"
#include "Sitzung/Sitzung.hpp"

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

// Whether the clipboard still holds what the run took. X delivers the news of an ownership change some
// time after the change, so a notice may also stand for a change that happened before the run began:
// only a clipboard that no longer holds the same image counts as changed.
bool unveraendert(QClipboard& ablage, quint64 stand, const Sitzung::Ablagearbeit& arbeit) {
    if (Ablagezaehler::fuer(ablage).stand() == stand)
        return true;
    const auto jetzt = Sitzung::bild(ablage);
    return jetzt && jetzt->endung == arbeit.endung && jetzt->daten == arbeit.daten;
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
    const auto gelesen = bild(ablage);
    if (!gelesen) {
        poste(meldung::Hinweis{keinBildHinweis()});
        return nullptr;
    }
    Ablagearbeit arbeit;
    arbeit.daten = gelesen->daten;
    arbeit.endung = gelesen->endung;
    arbeit.positionEntfernen = einstellungen_->wahrheit(QStringLiteral("positionEntfernen")).value_or(true);
    arbeit.laengsteKante = laengsteKante();
    arbeit.heicZuJPG = einstellungen_->wahrheit(QStringLiteral("heicZuJPG")).value_or(false);
    arbeit.halbieren = einstellungen_->wahrheit(QStringLiteral("bildschirmfotosHalbieren")).value_or(true);
    const Pfad anzeige = t(QStringLiteral("Zwischenablage")).toStdString();
    const quint64 stand = Ablagezaehler::fuer(ablage).stand();
    ablageLaeuft_ = true;

    auto aufgabe = std::make_shared<Aufgabe>();
    struct Lauf {
        std::optional<Bilddaten::Ausgang> ausgang;
        std::exception_ptr fehler;
    };
    QPointer<QClipboard> ziel(&ablage);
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
        [this, aufgabe, arbeit, anzeige, stand, ziel](Lauf lauf) {
            const auto ende = [&] {
                ablageLaeuft_ = false;
                aufgabe->erfuelle();
            };
            if (lauf.fehler) {
                Protokoll::verarbeitung().fehler(
                    QStringLiteral("Zwischenablage nicht verkleinert: %1").arg(beschreibung(lauf.fehler)));
                poste(meldung::Hinweis{ablageHinweis(grund(lauf.fehler))});
                return ende();
            }
            if (const auto* belassen = std::get_if<Bilddaten::ausgang::Belassen>(&*lauf.ausgang)) {
                Eintrag e = Eintrag::neu(anzeige, zustand(belassen->ergebnis));
                e.ohneDatei = true;
                poste(meldung::Fertig{e});
                return ende();
            }
            const auto& kleiner = std::get<Bilddaten::ausgang::Kleiner>(*lauf.ausgang);
            if (!ziel || !unveraendert(*ziel, stand, arbeit)) {
                poste(
                    meldung::Hinweis{ablageHinweis(t(QStringLiteral("Zwischenablage inzwischen geändert")))});
                return ende();
            }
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
        });
    return aufgabe;
}

} // namespace zorvik
