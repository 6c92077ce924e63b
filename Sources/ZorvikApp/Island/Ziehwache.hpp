#pragma once

// Drags of files anywhere on the desktop, in any program. A drag begins when its source takes the
// XdndSelection (heard through XFixes); the files it offers are read from the source itself (its
// XdndTypeList, then the selection converted to text/uri-list), and its end is the release of the left
// button (an XInput2 raw event, delivered even while the source holds the pointer). It has its own X
// connection, read on the main thread, so it hears what goes on in other programs.
// The files are asked for at the time the source took the selection. A Qt source answers only for the
// time of the last position it sent to a drop target, which moves on with the pointer: after a refusal the
// pointer's raw motion is heard, until that drag is answered, given up or ends, and the files are asked
// for again at the time of the pointer's latest motion heard since, or of its next one.
// Each drag is judged on its own: its files count only while it lasts and within a second of its start,
// so a source that answers late or never holds up no later drag.

#include "Zorvik.hpp"

#include <QList>
#include <QObject>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QSocketNotifier;

namespace zorvik {

class Ziehwache final : public QObject {
    Q_OBJECT
public:
    struct Ziehung {
        // Counts the drags since listening began: equal counts are the same drag.
        std::uint64_t aenderung = 0;
        // The local files the drag offers, in its order; empty for a drag of anything else.
        QList<Pfad> dateien;
        // The drag comes from a window of this program.
        bool eigen = false;
    };

    // None without an X server that has XInput 2 and XFixes.
    static std::unique_ptr<Ziehwache> starte(std::function<void(const Ziehung&)> gezogen,
                                             std::function<void()> losgelassen);
    ~Ziehwache() override;

    // The file paths of a text/uri-list; anything but local files is left out.
    static QList<Pfad> dateienAus(const QByteArray& uriListe);

    // How long a source may take to answer one question before it is asked again at the pointer's next
    // motion, and how many questions a drag gets at most.
    static constexpr int antwortfristMs = 1000;
    static constexpr int hoechstensVersuche = 20;

private:
    struct Verbindung;
    Ziehwache(std::unique_ptr<Verbindung> verbindung, std::function<void(const Ziehung&)> gezogen,
              std::function<void()> losgelassen);
    void lies();
    void neuerBesitzer(unsigned long besitzer, unsigned long zeit);
    void antwort(unsigned long eigenschaft, unsigned long zeit);
    void frage(unsigned long zeit);
    void keineAntwort();
    void vergiss(const char* warum);
    void hoereBewegung(bool an);
    bool vonHier(unsigned long fenster) const;

    std::unique_ptr<Verbindung> verbindung_;
    std::function<void(const Ziehung&)> gezogen_;
    std::function<void()> losgelassen_;
    QSocketNotifier* melder_ = nullptr;
    std::uint64_t aenderung_ = 0;
    // The newest drag's request for its files, until answered, given up or the drag has ended. Each
    // request has a property of its own, so an answer to an older one is told apart.
    struct Anfrage {
        std::uint64_t aenderung = 0;
        unsigned long zeit = 0;
        unsigned long eigenschaft = 0;
        bool eigen = false;
        // Refused, and no later pointer time to ask at yet.
        bool abgelehnt = false;
        int versuche = 0;
    };
    std::optional<Anfrage> offen_;
    // The time of the pointer's latest motion heard, and whether its motion is heard now.
    unsigned long bewegt_ = 0;
    bool bewegungGehoert_ = false;
    QTimer frist_;
    unsigned naechsteEigenschaft_ = 0;
};

} // namespace zorvik
