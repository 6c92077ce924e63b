// Every German text the program shows has an English entry. The texts are found where the code hands
// them over: read from the sources (whatever views exist), and asked of the tables that turn errors,
// outcomes and tabs into texts.

#include "Gruende.hpp"
#include "Kit/Segmente.hpp"
#include "PDF/PDFWerk.hpp"
#include "Shell/Sprache.hpp"
#include "Sitzung/Sitzung.hpp"
#include "Testordner.hpp"
#include "Video/Verkleinerung.hpp"

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <system_error>
#include <variant>

namespace zorvik {
namespace {

struct Fund {
    QString text;
    QString ort; // file:line
};

bool leer(QChar c) {
    return c.isSpace();
}

qsizetype ueberspringeLeeres(const QString& q, qsizetype i) {
    while (i < q.size() && leer(q[i]))
        ++i;
    return i;
}

// A string literal (adjacent ones joined, u/u8 prefixes allowed) starting at `i`; `i` ends behind it.
std::optional<QString> literal(const QString& q, qsizetype& i) {
    qsizetype j = ueberspringeLeeres(q, i);
    QByteArray bytes;
    bool gefunden = false;
    for (;;) {
        if (q.mid(j, 3) == QLatin1String("u8\""))
            j += 2;
        else if (q.mid(j, 2) == QLatin1String("u\""))
            j += 1;
        if (j >= q.size() || q[j] != u'"')
            break;
        gefunden = true;
        ++j;
        QString stueck;
        while (j < q.size() && q[j] != u'"') {
            if (q[j] == u'\\' && j + 1 < q.size()) {
                const QChar c = q[j + 1];
                stueck += c == u'n' ? u'\n' : c == u't' ? u'\t' : c;
                j += 2;
            } else {
                stueck += q[j++];
            }
        }
        bytes += stueck.toUtf8();
        j = ueberspringeLeeres(q, j + 1);
    }
    if (!gefunden)
        return std::nullopt;
    i = j;
    return QString::fromUtf8(bytes);
}

// The first argument at `i` when it is a literal or a name, alone or in one of Qt's string wrappers, and
// nothing else follows it in that argument.
std::variant<std::monostate, QString, QString*> erstesArgument(const QString& q, qsizetype i, QString& name) {
    static const QRegularExpression huelle(QStringLiteral(
        "^\\s*(QStringLiteral|QString::fromUtf8|QLatin1String|QLatin1StringView|QString)\\s*\\("));
    qsizetype j = i;
    int klammern = 0;
    const auto m = huelle.match(q.mid(j, 60));
    if (m.hasMatch()) {
        j += m.capturedLength();
        ++klammern;
    }
    std::variant<std::monostate, QString, QString*> ergebnis;
    if (auto text = literal(q, j)) {
        ergebnis = *text;
    } else {
        static const QRegularExpression bezeichner(QStringLiteral("^\\s*([A-Za-z_][\\w:]*)"));
        const auto b = bezeichner.match(q.mid(j, 120));
        if (!b.hasMatch())
            return {};
        name = b.captured(1).section(QStringLiteral("::"), -1);
        j += b.capturedLength();
        ergebnis = &name;
    }
    for (; klammern > 0; --klammern) {
        j = ueberspringeLeeres(q, j);
        if (j >= q.size() || q[j] != u')')
            return {};
        ++j;
    }
    j = ueberspringeLeeres(q, j);
    if (j >= q.size() || (q[j] != u')' && q[j] != u',' && q[j] != u'}' && q[j] != u';'))
        return {}; // built from parts: no single key
    return ergebnis;
}

struct Quellen {
    std::vector<Fund> texte;
    std::map<QString, std::set<QString>> konstanten; // name = literal, anywhere
    std::vector<std::pair<QString, QString>> namen;  // names handed over, with their place
};

Quellen lies() {
    Quellen quellen;
    // Calls and constructors that show their first argument translated: the translation functions, the
    // kit's self-translating buttons and controls, the reasons of states and outcomes, and notes.
    static const QRegularExpression traeger(QStringLiteral(
        "(?<![\\w.>])(?:t|uebersetze|Knopf|Kartenknopf|Segmente|segmente|Uebersprungen|SchonKomprimiert|"
        "zustand::Fehler|Unveraendert|unveraendert)\\s*(?:<[^<>;()]*>)?\\s*[({]|\\bhinweis\\s*=|\\bnotizen\\s*<<"));
    static const QRegularExpression hinweis(QStringLiteral("\\bHinweis\\s*\\{"));
    static const QRegularExpression konstante(QStringLiteral("\\b(\\w+)\\s*=(?!=)"));
    QDirIterator it(QString::fromStdString((test::quellen() / "Sources").native()),
                    {QStringLiteral("*.cpp"), QStringLiteral("*.hpp")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString datei = it.next();
        QFile f(datei);
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QString q = QString::fromUtf8(f.readAll());
        const auto ort = [&](qsizetype stelle) {
            return datei.mid(datei.indexOf(QLatin1String("/Sources/")) + 1) + u':' +
                   QString::number(q.left(stelle).count(u'\n') + 1);
        };
        const auto nimm = [&](qsizetype stelle, qsizetype nach) {
            QString name;
            const auto arg = erstesArgument(q, nach, name);
            if (const auto* text = std::get_if<QString>(&arg))
                quellen.texte.push_back({*text, ort(stelle)});
            else if (std::holds_alternative<QString*>(arg))
                quellen.namen.emplace_back(name, ort(stelle));
        };
        for (auto m = traeger.globalMatch(q); m.hasNext();) {
            const auto t = m.next();
            nimm(t.capturedStart(), t.capturedEnd());
        }
        // A note's text and its context line, such as "AUFNAHME".
        for (auto m = hinweis.globalMatch(q); m.hasNext();) {
            const auto h = m.next();
            nimm(h.capturedStart(), h.capturedEnd());
            const qsizetype komma = q.indexOf(u',', h.capturedEnd());
            if (komma > 0 && komma < q.indexOf(u'}', h.capturedEnd()))
                nimm(h.capturedStart(), komma + 1);
        }
        for (auto m = konstante.globalMatch(q); m.hasNext();) {
            const auto k = m.next();
            QString name;
            const auto arg = erstesArgument(q, k.capturedEnd(), name);
            if (const auto* text = std::get_if<QString>(&arg)) {
                quellen.konstanten[k.captured(1)].insert(*text);
                // Reasons kept as named constants.
                if (k.captured(1).startsWith(QLatin1String("grund")) ||
                    k.captured(1).endsWith(QLatin1String("Grund")))
                    quellen.texte.push_back({*text, ort(k.capturedStart())});
            }
        }
    }
    return quellen;
}

template <std::size_t... I> std::vector<ZorvikFehler> jederFehler(std::index_sequence<I...>) {
    return {ZorvikFehler(ZorvikFehler::Fall(std::in_place_index<I>))...};
}

TEST(Uebersetzung, JederGezeigteTextHatEinenEnglischenEintrag) {
    const auto& katalog = Sprache::katalog();
    ASSERT_FALSE(katalog.isEmpty());
    const Quellen quellen = lies();
    std::vector<Fund> texte = quellen.texte;
    // The open dialog's button, as a sign that the sources were found and read.
    ASSERT_TRUE(std::any_of(texte.begin(), texte.end(),
                            [](const Fund& f) { return f.text == QLatin1String("Verkleinern"); }));
    // A name handed over stands for the one literal it is set to.
    for (const auto& [name, ort] : quellen.namen) {
        const auto k = quellen.konstanten.find(name);
        if (k != quellen.konstanten.end() && k->second.size() == 1)
            texte.push_back({*k->second.begin(), ort});
    }
    // What the tables give: the reason of every error case and common system error, the note of each
    // conversion, the name of each tab.
    for (const ZorvikFehler& f :
         jederFehler(std::make_index_sequence<std::variant_size_v<ZorvikFehler::Fall>>()))
        texte.push_back({Sitzung::grund(f), QStringLiteral("Sitzung::grund")});
    for (const Video::Unlesbar& u : {Video::Unlesbar(), Video::Unlesbar(Video::grundVerschluesselt)})
        texte.push_back({Sitzung::grund(u), QStringLiteral("Video::Unlesbar")});
    // The image road's reasons for leaving a file alone.
    for (const char* g : Grund::alle)
        texte.push_back({QString::fromUtf8(g), QStringLiteral("Grund::alle")});
    // The PDF rows' reasons for a copy not made.
    for (const PDFFehler::Fall f : PDFFehler::verluste())
        texte.push_back({*PDFFehler(f).grund(), QStringLiteral("PDFFehler::grund")});
    for (const int e : {ENOENT, EACCES, EPERM, EIO, ENOSPC})
        texte.push_back({Sitzung::grund(std::system_error(e, std::generic_category())),
                         QStringLiteral("Sitzung::grund")});
    for (const char* von : {"a.webp", "a.avif", "a.heic", "a.png", "a.jpg"})
        for (const char* zu : {"a.jpg", "a.png"})
            if (const auto h = Sitzung::umwandlungHinweis(von, zu))
                texte.push_back({*h, QStringLiteral("Sitzung::umwandlungHinweis")});
    for (const Reiter r : alleReiter)
        texte.push_back({reiterName(r), QStringLiteral("reiterName")});

    std::set<QString> fehlend;
    for (const Fund& f : texte) {
        // Symbols, numbers and placeholders alone read the same in both languages.
        if (!f.text.contains(QRegularExpression(QStringLiteral("[A-Za-zÄÖÜäöü]{2}"))))
            continue;
        if (!katalog.contains(f.text) && fehlend.insert(f.text).second)
            ADD_FAILURE() << "no English entry for \"" << f.text.toStdString() << "\" ("
                          << f.ort.toStdString() << ")";
    }
}

} // namespace
} // namespace zorvik
