#pragma once

// Error logging of the app: journald with the release identifier and the category as a field; stderr
// (one "Kategorie: text" line each) where journald does not run or stderr is a terminal. Tests swap the
// sink to read what was logged.

#include <QString>

#include <functional>

namespace zorvik {

class Protokoll {
public:
    using Senke = std::function<void(const QString& kategorie, const QString& text)>;

    explicit Protokoll(QString kategorie) : kategorie_(std::move(kategorie)) {}

    const QString& kategorie() const { return kategorie_; }

    // An error: to the sink when one is set, else journald or stderr.
    void fehler(const QString& text) const;
    // A plain note of what the app did (journald's info level), for reading back what happened; it
    // never goes to the sink, which collects errors.
    void info(const QString& text) const;

    // Replaces the sink for the whole process and returns the previous one; an empty sink means journald or
    // stderr.
    static Senke setzeSenke(Senke senke);

    static const Protokoll& verarbeitung();
    static const Protokoll& aufnahme();
    static const Protokoll& einrichtung();
    static const Protokoll& einstellungen();
    static const Protokoll& menueleiste();

private:
    QString kategorie_;
};

} // namespace zorvik
