/*
 * Settles on German or English and serves translations, Qt's stock texts and dates to match. A
 * thread's override is asked first, then one process-wide value read from the environment on first
 * need. The German source text is itself the key into an English table parsed once from a
 * resource, so a text without an entry appears in German. Placeholders are filled last, after the
 * translation has been chosen.
 */
#include "Shell/Sprache.hpp"

#include "Shell/Protokoll.hpp"

#include <QCoreApplication>
#include <QFile>
#include <QLibraryInfo>
#include <QLocale>
#include <QPointer>
#include <QRegularExpression>
#include <QTranslator>

#include <cstdlib>
#include <memory>
#include <mutex>

namespace zorvik {

namespace {
thread_local std::optional<QString> vorgabe;

// getenv gives null for an unset variable, which Qt turns into a null string, so callers see unset
// and empty alike.
QString umgebungsWert(const char* name) {
    return QString::fromLocal8Bit(std::getenv(name));
}

// "de_CH.UTF-8@euro" → ("de", "CH")
std::pair<QString, QString> zerlege(QString wert) {
    const auto schnitt = [&](QChar c) {
        const qsizetype i = wert.indexOf(c);
        if (i >= 0)
            wert.truncate(i);
    };
    // The encoding goes before the hyphen is replaced: "C.UTF-8" becomes "C" without a region,
    // where otherwise its "8" would pass for one.
    schnitt(u'.');
    schnitt(u'@');
    wert.replace(u'-', u'_');
    const qsizetype strich = wert.indexOf(u'_');
    if (strich < 0)
        return {wert, {}};
    return {wert.left(strich), wert.mid(strich + 1)};
}
} // namespace

bool Sprache::ladeQtTexte() {
    // The translator is a child of the application and dies with it; the QPointer then reads null
    // and a later call loads again.
    static QPointer<QTranslator> geladen;
    if (aktuell() != QLatin1String("de")) {
        if (geladen) {
            QCoreApplication::removeTranslator(geladen);
            delete geladen;
        }
        return true;
    }
    if (geladen)
        return true;
    auto uebersetzer = std::make_unique<QTranslator>(QCoreApplication::instance());
    const QString ordner = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    // de_CH finds qtbase_de_CH.qm first and falls back to qtbase_de.qm.
    if (!uebersetzer->load(QLocale(locale()), QStringLiteral("qtbase"), QStringLiteral("_"), ordner)) {
        Protokoll::einstellungen().fehler(QStringLiteral("Qt-Texte auf Deutsch fehlen in %1").arg(ordner));
        return false;
    }
    // installTranslator takes no ownership. The unique_ptr covers the failed load above; after
    // release() the application, as parent, owns the translator.
    QCoreApplication::installTranslator(uebersetzer.get());
    geladen = uebersetzer.release();
    return true;
}

QString Sprache::ausUmgebung(const Umgebung& umgebung) {
    QString erste;
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        QString wert = umgebung(name);
        // LANGUAGE is a colon-separated list: "fr:de" counts as "fr" and gives English. An empty
        // first entry moves on to LC_ALL.
        if (qstrcmp(name, "LANGUAGE") == 0)
            wert = wert.section(u':', 0, 0);
        if (!wert.isEmpty()) {
            erste = wert;
            break;
        }
    }
    return erste.toLower().startsWith(QLatin1String("de")) ? QStringLiteral("de") : QStringLiteral("en");
}

QString Sprache::localeFuer(const QString& sprache, const Umgebung& umgebung) {
    if (sprache == QLatin1String("de"))
        return QStringLiteral("de_CH");
    for (const char* name : {"LC_ALL", "LC_TIME", "LANG"}) {
        const QString wert = umgebung(name);
        if (wert.isEmpty())
            continue;
        const QString region = zerlege(wert).second.toUpper();
        // Two or three characters admit country codes and numeric areas: "de_AT.UTF-8" gives
        // en_AT, "es_419" gives en_419.
        if (region.size() >= 2 && region.size() <= 3)
            return QStringLiteral("en_") + region;
        // The first variable that is set decides, even without a region: LC_ALL=C with LANG=en_GB
        // still ends at en_US.
        break;
    }
    return QStringLiteral("en_US");
}

QString Sprache::aktuell() {
    if (vorgabe)
        return *vorgabe;
    // Initialised once, by the first call without an override; later changes to the environment
    // have no effect.
    static const QString gewaehlt = ausUmgebung(umgebungsWert);
    return gewaehlt;
}

QString Sprache::locale() {
    return localeFuer(aktuell(), umgebungsWert);
}

// Overrides nest by restoring the value found here, so they must end in reverse order and on the
// thread that created them.
Sprache::Vorgabe::Vorgabe(QString sprache) : vorher_(vorgabe) {
    vorgabe = std::move(sprache);
}
Sprache::Vorgabe::~Vorgabe() {
    vorgabe = vorher_;
}

// One pass over the text, so a "%@" inside an inserted value stays literal. Numbered placeholders
// leave the running counter alone: "%2$@ von %@" with {a, b} gives "b von a". The number is a
// single digit counted from 1.
QString Sprache::einsetzen(const QStringList& werte, const QString& text) {
    QString aus;
    aus.reserve(text.size());
    qsizetype zaehler = 0;
    const auto wert = [&](qsizetype stelle) {
        return stelle >= 0 && stelle < werte.size() ? werte[stelle] : QString();
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'%') {
            if (i + 1 < text.size() && text[i + 1] == u'@') {
                aus += wert(zaehler++);
                ++i;
                continue;
            }
            if (i + 3 < text.size() && text[i + 1].isDigit() && text[i + 2] == u'$' && text[i + 3] == u'@') {
                aus += wert(text[i + 1].digitValue() - 1);
                i += 3;
                continue;
            }
        }
        aus += text[i];
    }
    return aus;
}

std::optional<QHash<QString, QString>> Sprache::leseTabelle(const QByteArray& inhalt) {
    const QString s = QString::fromUtf8(inhalt);
    QHash<QString, QString> tabelle;
    qsizetype i = 0;
    // Skips blanks and both comment kinds in any sequence. Only an unclosed block comment fails; a
    // line comment may run to the end of the text.
    const auto leerraum = [&]() -> bool {
        for (;;) {
            while (i < s.size() && s[i].isSpace())
                ++i;
            if (s.mid(i, 2) == QLatin1String("/*")) {
                const qsizetype ende = s.indexOf(QLatin1String("*/"), i + 2);
                if (ende < 0)
                    return false;
                i = ende + 2;
            } else if (s.mid(i, 2) == QLatin1String("//")) {
                const qsizetype ende = s.indexOf(u'\n', i);
                i = ende < 0 ? s.size() : ende + 1;
            } else {
                return true;
            }
        }
    };
    // Expects i on the opening quote and leaves it just behind the closing one. Text that ends
    // inside the string gives none.
    const auto zeichenkette = [&]() -> std::optional<QString> {
        if (i >= s.size() || s[i] != u'"')
            return std::nullopt;
        ++i;
        QString wert;
        while (i < s.size() && s[i] != u'"') {
            if (s[i] != u'\\') {
                wert += s[i++];
                continue;
            }
            if (++i >= s.size())
                return std::nullopt;
            const QChar c = s[i++];
            if (c == u'n')
                wert += u'\n';
            else if (c == u't')
                wert += u'\t';
            else if (c == u'U' || c == u'u') {
                // Four hex digits make one UTF-16 unit: "\U00fc" is ü. Characters beyond 16 bits
                // take two such escapes in a row.
                bool ok = false;
                const uint code = s.mid(i, 4).toUInt(&ok, 16);
                if (!ok)
                    return std::nullopt;
                wert += QChar(char16_t(code));
                i += 4;
            } else
                wert += c;
        }
        if (i >= s.size())
            return std::nullopt;
        ++i;
        return wert;
    };
    for (;;) {
        if (!leerraum())
            return std::nullopt;
        // The text may end only here, between entries; an entry cut short makes the whole table
        // invalid.
        if (i >= s.size())
            return tabelle;
        const auto schluessel = zeichenkette();
        // The operands run left to right and each moves i forward, so their order is the grammar:
        // key, blanks, equals sign, blanks.
        if (!schluessel || !leerraum() || i >= s.size() || s[i++] != u'=' || !leerraum())
            return std::nullopt;
        const auto wert = zeichenkette();
        if (!wert || !leerraum() || i >= s.size() || s[i++] != u';')
            return std::nullopt;
        // A repeated key keeps its last value.
        tabelle.insert(*schluessel, *wert);
    }
}

const QHash<QString, QString>& Sprache::katalog() {
    static const QHash<QString, QString> tabelle = [] {
        QFile datei(QStringLiteral(":/en.lproj/Localizable.strings"));
        if (!datei.open(QIODevice::ReadOnly))
            return QHash<QString, QString>{};
        return leseTabelle(datei.readAll()).value_or(QHash<QString, QString>{});
    }();
    return tabelle;
}

QString t(const QString& text, const QStringList& werte) {
    QString ergebnis = text;
    if (Sprache::aktuell() != QLatin1String("de")) {
        const auto& tabelle = Sprache::katalog();
        if (const auto it = tabelle.constFind(text); it != tabelle.constEnd())
            ergebnis = *it;
    }
    // Without values the placeholders are left in the text as they are.
    if (werte.isEmpty())
        return ergebnis;
    return Sprache::einsetzen(werte, ergebnis);
}

namespace Ablauf {
QString text(const QDateTime& datum) {
    const QDateTime ort = datum.toLocalTime();
    if (Sprache::aktuell() == QLatin1String("de"))
        return QLocale(QStringLiteral("de_CH")).toString(ort.date(), QStringLiteral("dd.MM.yyyy"));
    // The locale's long date without its weekday, with the month abbreviated: the medium date.
    const QLocale locale(Sprache::locale());
    // For en_US "dddd, MMMM d, yyyy" loses its weekday, then becomes "MMM d, yyyy". trimmed()
    // covers patterns where the weekday stood last.
    QString muster = locale.dateFormat(QLocale::LongFormat);
    muster.remove(QRegularExpression(QStringLiteral("d{4}[,.]?\\s*")));
    muster.replace(QRegularExpression(QStringLiteral("M{4}")), QStringLiteral("MMM"));
    muster.replace(QRegularExpression(QStringLiteral("\\bdd\\b")), QStringLiteral("d"));
    return locale.toString(ort.date(), muster.trimmed());
}
} // namespace Ablauf

} // namespace zorvik
