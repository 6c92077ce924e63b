#pragma once

// The interface language, the translation of German source texts and the date text.

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace zorvik {

class Sprache {
public:
    // "de" or "en", fixed at first use from the preferred languages; a thread's override wins.
    static QString aktuell();
    // "de_CH" in German; in English "en_" with the user's region, "en_US" without one.
    static QString locale();
    // Fills "%@" and "%n$@" placeholders; a placeholder without a value becomes empty.
    static QString einsetzen(const QStringList& werte, const QString& text);

    // The language the environment asks for: LANGUAGE (its first entry), LC_ALL, LC_MESSAGES, LANG.
    using Umgebung = std::function<QString(const char* name)>;
    static QString ausUmgebung(const Umgebung& umgebung);
    // The formatting locale for a language and the environment's date region (LC_ALL, LC_TIME, LANG).
    static QString localeFuer(const QString& sprache, const Umgebung& umgebung);

    // The English table; empty when the resource is missing or not a text-to-text table.
    static const QHash<QString, QString>& katalog();
    // Reads the old-style strings format ("key" = "value"; with comments); none when malformed.
    static std::optional<QHash<QString, QString>> leseTabelle(const QByteArray& inhalt);

    // Qt's own texts (stock dialogs, context menus) in the interface language of the calling thread: the
    // system's catalogue in German, Qt's built-in English otherwise. False when German is wanted and the
    // catalogue cannot be loaded (the stock texts then stay English). Main thread, after the application.
    static bool ladeQtTexte();

    // Overrides the language for the current thread while it lives (tests, background work).
    class Vorgabe {
    public:
        explicit Vorgabe(QString sprache);
        ~Vorgabe();
        Vorgabe(const Vorgabe&) = delete;
        Vorgabe& operator=(const Vorgabe&) = delete;

    private:
        std::optional<QString> vorher_;
    };
};

// Translates a German source text into the interface language and fills its placeholders.
QString t(const QString& text, const QStringList& werte = {});

namespace Ablauf {
// A date as display text: 05.03.2026 in German, in English per locale (Mar 5, 2026 in the US).
QString text(const QDateTime& datum);
} // namespace Ablauf

} // namespace zorvik
