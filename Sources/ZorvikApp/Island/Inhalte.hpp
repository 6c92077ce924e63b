#pragma once

// The views of the overlay's contents: one content value, one view. Besides the views, the texts and
// choices they show as plain functions, so they can be checked as tables: running text, result buttons,
// state chips, the batch summary, the drop field's wording, the PDF line and the open widths.

#include "Island/IslandBuehne.hpp"
#include "Island/IslandInhalt.hpp"
#include "Kit/Design.hpp"
#include "Sitzung/Eintrag.hpp"

#include <QList>
#include <QRectF>
#include <QString>
#include <QUuid>

#include <optional>

class QWidget;

namespace zorvik {

class Sitzung;

// The second line of running work: the entry's own line, or "n von m" within a batch of two or more.
QString laufText(const Eintrag& eintrag, const std::optional<Stapel>& stapel);

enum class Ergebnisknopf { keiner, rueckgaengig, rueckgaengigErneut, erneut };
// The button under a single result's chip.
Ergebnisknopf ergebnisknopf(const Eintrag& eintrag);
// The state the result's chip shows: an error without reason once an undo failed.
Zustand chipZustand(const Eintrag& eintrag);

// How a state chip looks: symbol, word (translated) and colours.
struct Chipbild {
    QString symbol;
    QString text;
    const Farbe::Chip* farben = nullptr;
    bool zahl = false;
};
Chipbild chipbild(const Zustand& zustand);

// The summary of a finished batch.
struct Zusammenfassungsbild {
    QString titel;
    QString zeile;
    Zustand chip;
    // The undo-all button and the ids it undoes: the shrunk entries first, then the located ones.
    bool alleRueckgaengig = false;
    QList<QUuid> ids;
    std::optional<Pfad> datei;
};
Zusammenfassungsbild zusammenfassung(const QList<Eintrag>& eintraege);

QString helligkeitZeile(int stufe);

// The drop field's title and accessible label, and its second line.
QString ablageTitel(bool pdf, bool ziehen);
QString ablageBeschriftung(bool pdf, bool ziehen);
QString ablageZeile(std::optional<int> anzahl);
QString ablageZweiteZeile(std::optional<int> anzahl, bool pdf);

QString pdfZeile(const PDFErgebnis& ergebnis);
// A finished recording's row at its full width plus room around it; measured once per result.
double videoFertigBreite(const Videoergebnis& ergebnis);
// Stops the running recording once: the session's stop action is taken away before it is called.
void stoppeVideo(Sitzung& sitzung);

// The width of a content's layer in a form.
double schichtBreite(const IslandInhalt& inhalt, const IslandForm& form, const IslandBuehne& buehne);
// The view of a content. With `platz` the view only marks where the thumbnail goes (the stage draws it).
QWidget* baueInhalt(const IslandInhalt& inhalt, const IslandForm& form, Sitzung& sitzung, bool platz,
                    QWidget* eltern);
// The thumbnail's place that a content view offers, in the view's coordinates.
std::optional<QRectF> vorschauPlatz(const QWidget* ansicht);

} // namespace zorvik
