#pragma once

// A session on real settings, journal and Trash in a test folder, with a clock the test sets, the events it
// posts, what it logs, and waits that run the event loop until a condition holds.

#include "Frist.hpp"
#include "Kleinlaufwerk.hpp"
#include "Shell/Ablage.hpp"
#include "Shell/Protokoll.hpp"
#include "Shell/Sprache.hpp"
#include "Sitzung/Sitzung.hpp"
#include "Sitzung/Tageswechsel.hpp"
#include "Testordner.hpp"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <memory>
#include <vector>

namespace zorvik::test {

// Runs the event loop until `bedingung` holds; false after two minutes.
inline bool warteBis(const std::function<bool()>& bedingung) {
    QDeadlineTimer frist(grosszuegig(std::chrono::minutes(2)).count());
    while (!bedingung()) {
        if (frist.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

inline bool warte(const std::shared_ptr<Aufgabe>& aufgabe) {
    return aufgabe && warteBis([&] { return aufgabe->fertig(); });
}

struct Aufnahmeaufbau {
    // Texts as the user of that language reads them, whatever the machine's language.
    Sprache::Vorgabe sprache;
    Testordner ordner;
    Ablage ablage{ordner / "lauf"};
    QDateTime uhr{QDate(2025, 3, 7), QTime(14, 5, 9)};
    Tageswechsel wechsel;
    Pfad schreibtisch = ordner / "home/Desktop";
    std::vector<Meldung> meldungen;
    std::vector<QString> protokoll;
    Protokoll::Senke vorher;

    explicit Aufnahmeaufbau(const QString& sprache = QStringLiteral("de")) : sprache(sprache) {
        std::filesystem::create_directories(schreibtisch);
        vorher =
            Protokoll::setzeSenke([this](const QString&, const QString& text) { protokoll.push_back(text); });
    }
    ~Aufnahmeaufbau() { Protokoll::setzeSenke(vorher); }

    std::unique_ptr<Sitzung>
    sitzung(Sitzung::Kern kern = {}, Sitzung::Videokern videokern = {},
            std::function<bool(const Sitzung::Zwischenablage&)> zwischenablage = {}) {
        Sitzung::Aufbau aufbau;
        aufbau.einstellungen = ablage.einstellungen;
        aufbau.journal = ablage.journal;
        aufbau.papierkorb = ablage.papierkorb;
        aufbau.jetzt = [this] { return uhr; };
        aufbau.tageswechsel = &wechsel;
        aufbau.schreibtisch = schreibtisch;
        aufbau.kern = std::move(kern);
        aufbau.videokern = std::move(videokern);
        aufbau.zwischenablage = std::move(zwischenablage);
        auto s = std::make_unique<Sitzung>(std::move(aufbau));
        s->melde = [this](const Meldung& m) { meldungen.push_back(m); };
        return s;
    }

    template <class M> std::vector<M> alle() const {
        std::vector<M> gefunden;
        for (const auto& m : meldungen)
            if (const auto* x = std::get_if<M>(&m))
                gefunden.push_back(*x);
        return gefunden;
    }
    // Shuts the Desktop: read-only, or a file where its folder would be made. False, saying why, where
    // this machine cannot make a folder read-only.
    std::optional<NurLesbar> sperre;
    bool sperreSchreibtisch(bool nurLesbar) {
        std::filesystem::remove_all(schreibtisch);
        if (!nurLesbar) {
            ordner.schreibe("home/Desktop", "kein Ordner");
            return true;
        }
        sperre.emplace(schreibtisch);
        if (!sperre->da())
            std::cout << "skipped: " << sperre->grund().toStdString() << "\n";
        return sperre->da();
    }

    std::vector<QString> hinweise() const {
        std::vector<QString> texte;
        for (const auto& h : alle<meldung::Hinweis>())
            texte.push_back(h.hinweis.text);
        return texte;
    }
};

} // namespace zorvik::test
