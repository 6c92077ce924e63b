#pragma once

// The PDF collection behind the panel's PDF tab: an ordered list of PDF files the user gathers, reorders
// and removes, and on which one shrink or merge job runs at a time. Main-thread model; the file work runs
// on the collection's own worker threads, one file at a time, outcomes applied back here in order.

#include "PDF/PDFWerk.hpp"
#include "Sitzung/Eintrag.hpp"

#include <QFuture>
#include <QImage>
#include <QList>
#include <QObject>
#include <QThreadPool>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

class QFileDialog;

namespace zorvik {

struct PDFEintrag {
    QUuid id;
    Pfad url;
    std::optional<PDFStand> stand;       // absent until loaded
    std::optional<std::int64_t> groesse; // absent until loaded, or when unreadable
    QImage vorschau;                     // null until loaded, or for unreadable and locked files
    // Why the last shrink made no copy of a readable file (a German source text), when it could only have
    // made one by giving up something the file has.
    std::optional<QString> grund;

    // "3 Seiten · 120KB", translated, after the reason when there is one; empty when nothing is known yet.
    QString zeile() const;

    // Thumbnails count only as present or absent, never by their pixels.
    bool operator==(const PDFEintrag& o) const {
        return id == o.id && url == o.url && stand == o.stand && groesse == o.groesse &&
               vorschau.isNull() == o.vorschau.isNull() && grund == o.grund;
    }
};

class PDFSammlung final : public QObject {
    Q_OBJECT
public:
    explicit PDFSammlung(QObject* parent = nullptr);
    ~PDFSammlung() override;

    // The one collection of the process, made on first use.
    static PDFSammlung& aktuell();

    const QList<PDFEintrag>& eintraege() const { return eintraege_; }
    // Replaces the list ("Leeren" assigns an empty one); an equal list notifies nobody.
    void setzeEintraege(QList<PDFEintrag> neu);
    bool laeuft() const { return laeuft_; }

    // Hooks the shell sets: results, hints (German source texts), and bringing the PDF tab forward.
    std::function<void(const PDFErgebnis&)> fertig = [](const PDFErgebnis&) {};
    std::function<void(const Hinweis&)> hinweis = [](const Hinweis&) {};
    std::function<void()> zeige = [] {};

    static const Hinweis nichtVerkleinert;
    static const Hinweis nichtsZuHolen;
    static const Hinweis nichtZusammengefuegt;

    // Appends the PDFs not yet in the list and loads their state, size and thumbnail in the background.
    // The future ends when all of them are loaded.
    QFuture<void> lege(const QList<Pfad>& dateien);
    void entferne(const QUuid& id);
    // Moves the entry to the target entry's place: after it when moving down, before it when moving up.
    void verschiebe(const QUuid& id, const QUuid& an);

    // Each starts a job unless one runs or too few entries are readable; the future ends with the job.
    std::optional<QFuture<void>> verkleinere(const Pfad& schreibtisch);
    std::optional<QFuture<void>> fuegeZusammen(const Pfad& schreibtisch);

    // The open dialog of the tab; chosen files go to `lege`.
    void waehle();
    // The chooser `waehle` shows, not yet shown: PDFs only, several at once.
    static std::unique_ptr<QFileDialog> dialog();

    QList<PDFEintrag> lesbar() const;
    int seiten() const;
    std::optional<QString> zielname() const;
    std::optional<QString> verkleinertName() const;

signals:
    void eintraegeGeaendert();
    void laeuftGeaendert(bool laeuft);

private:
    struct Ladung;
    struct Schrumpfjob;

    void ladeNaechstes(const std::shared_ptr<Ladung>& ladung);
    void schrumpfeNaechstes(const std::shared_ptr<Schrumpfjob>& job);
    void beendeSchrumpfen(const std::shared_ptr<Schrumpfjob>& job);
    void setzeLaeuft(bool neu);
    QList<PDFEintrag> schnappschuss() const;

    QList<PDFEintrag> eintraege_;
    bool laeuft_ = false;
    // Own threads: a job may block for minutes and must not starve the shared pool. The application waits
    // for them when it goes.
    QThreadPool& arbeiter_;
};

} // namespace zorvik
