#pragma once

// The app's face in the panel bar: the tray icon with the automation symbol, its pulse while work runs
// and its label (also the tooltip); the frameless panel that hosts `Fenster` at the icon; the click guard
// that closes it on clicks elsewhere; and the right-click menu, rebuilt on each opening. The tray cannot
// take file drops: PDFs to merge come through the panel and the island's drop field.

#include "Fenster/Fenster.hpp"
#include "Menueleiste/Klickwache.hpp"
#include "Menueleiste/Leistenwirt.hpp"
#include "Menueleiste/Platzierung.hpp"
#include "Menueleiste/Statussymbol.hpp"
#include "Sitzung/Eintrag.hpp"

#include <QElapsedTimer>
#include <QHash>
#include <QIcon>
#include <QKeySequence>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QWidget>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QMenu;
class QTimer;

namespace zorvik {

class Glasfenster;
class Klickhorcher;
class Sitzung;

// The panel window: frameless, above other windows, on every desktop, kept out of taskbar and pager.
class FensterPanel : public QWidget {
    Q_OBJECT
public:
    explicit FensterPanel(QWidget* eltern = nullptr);
    std::function<void()> schliesse;

protected:
    void keyPressEvent(QKeyEvent* ereignis) override;
    // Comes before the window is mapped: the place for the hints a withdrawn window has lost.
    void showEvent(QShowEvent* ereignis) override;
    void resizeEvent(QResizeEvent* ereignis) override;

private:
    void bitteUmUnschaerfeDahinter(const QSize& groesse);
};

// The status word of a recent entry in the menu, translated.
QString zuletztWort(const Zustand& zustand);

class Menueleiste final : public QObject {
    Q_OBJECT
public:
    explicit Menueleiste(Sitzung& sitzung, QObject* eltern = nullptr);
    ~Menueleiste() override;

    // Label, pulse and icon from the current state; the shell calls it after every settings change.
    void aktualisiereSymbol();
    // `fokus`: opened by the user (icon or menu), the panel takes the keyboard and gives it back on closing.
    void oeffne(bool fokus = false);
    void schliesse();
    bool offen() const;

    // Opened from outside (the app started again): the panel comes up with the keyboard, as a launcher
    // click would bring a window.
    void oeffneMitFokus();

    // A tray activation: left click toggles the panel, right click shows the menu; during a recording
    // any click stops it.
    void geklickt(QSystemTrayIcon::ActivationReason grund);
    // The menu as it would open now; the caller owns it.
    QMenu* baueMenue();
    // The one menu the tray shows and exports, filled anew before each showing.
    QMenu& kontextmenue() const { return *kontext_; }
    // Whether the desktop draws the menu from its D-Bus export (a StatusNotifierItem host) rather than
    // showing ours; its entries then name no keys.
    bool menueExportiert() const;

    // What the desktop's notification says when no tray has shown the icon for a while.
    static QString ohneLeisteTitel();
    static QString ohneLeisteText();
    // How long the app waits for a tray before it says so: a minute (ZORVIK_LEISTENFRIST_MS shortens it
    // for tests).
    static std::chrono::milliseconds leistenFrist();

    // One click the guard hears; closes the panel when the guard says so.
    void nimmKlick(const Klick& klick, const Klickwache::Lage& lage);

    Fenster& fenster() const { return *fenster_; }
    FensterPanel& panel() const { return *panel_; }
    // The tray icon; on a real desktop it exists only once a tray is there.
    QSystemTrayIcon& symbol() const { return *symbol_; }
    bool hatSymbol() const { return symbol_ != nullptr; }
    const Klickwache& wache() const { return wache_; }
    Symbolzustand zustand() const;
    // The translated label the icon shows (and its tooltip).
    QString beschriftung() const { return beschriftung_; }
    double deckkraft() const { return deckkraft_; }
    bool pulsiert() const { return puls_ != nullptr; }

    // Hooks the shell fills.
    std::function<void()> zeigeRundgang = [] {};
    std::function<void()> zeigeEinstellungen = [] {};
    std::function<void(Aufnahmeart)> nimmAuf = [](Aufnahmeart) {};
    std::function<void()> sucheUpdates{}; // the menu offers the update check only when set
    std::function<bool()> updateBereit = [] { return false; };
    std::optional<QKeySequence> automatikKuerzel{}; // the stored automation shortcut
    std::optional<QKeySequence> zwischenablageKuerzel{};
    // Called on every opening, before the panel is measured (the sound tab refreshes its apps).
    std::function<void()> oeffnet{};
    // Shows a file in the file manager.
    std::function<void(const Pfad&)> zeigeDatei;

    // Opens the About window, or brings the open one to the front.
    Glasfenster* zeigeUeber();

protected:
    // Notes the server time of every button event Qt hands to a window of ours.
    bool eventFilter(QObject* ziel, QEvent* ereignis) override;

private slots:
    void benachrichtigungGewaehlt(uint kennung, const QString& aktion);

private:
    void richteSymbolEin();
    // Ends a running screen recording; false when none runs.
    bool stoppeAufnahme();
    void fuelleMenue(QMenu& menue);
    void baueInhalt(QMenu& menue);
    // Fills the exported menu anew, unless it is open.
    void erneuereMenue();
    void folgeLeiste();
    void sucheTrayfenster();
    std::optional<QRect> symbolgeometrie() const;
    void meldeOhneLeiste();
    void pulsSchritt();
    void hoereAuf();
    void zeigeMenue();
    // A key pressed in the open menu: the entry that names it acts. True when one did.
    bool tasteImMenue(const QKeyEvent& taste);
    void oeffneOrdner(const Pfad& ordner);
    void passeGroesseAn(QSize groesse);
    QIcon symbolbild(bool an, double deckkraft, bool update) const;
    // The colour of the tray's bar under the icon, where it can be read.
    std::optional<QColor> leistengrund() const;
    Klickwache::Lage lage() const;

    QPointer<Sitzung> sitzung_;
    // The last button events Qt delivered to our windows, on the X server's clock (ms): the guard hears the
    // same click raw, perhaps after Qt has handled it and the panel has changed its size under the pointer.
    std::array<quint64, 8> eigeneKlicks_{};
    std::size_t naechsterKlick_ = 0;
    QSystemTrayIcon* symbol_ = nullptr;
    Leistenwirt* wirt_ = nullptr;
    std::unique_ptr<QMenu> kontext_;
    bool menueFaellig_ = false;
    // Qt's window of the docked icon (XEmbed trays): its moves, shows and repaints tell of a new bar.
    QPointer<QWidget> trayfenster_;
    QTimer* folge_ = nullptr;
    QTimer* ohneLeiste_ = nullptr;
    uint benachrichtigung_ = 0;
    std::unique_ptr<FensterPanel> panel_;
    Fenster* fenster_;
    std::unique_ptr<Klickhorcher> horcher_;
    Klickwache wache_;
    bool untenFest_ = false;
    // Where the panel was placed on opening, and the screen's free area then.
    QRect anker_;
    QRect verfuegbar_;
    // The window that was active before the panel took the keys (X11).
    unsigned long vorherAktiv_ = 0;
    QTimer* puls_ = nullptr;
    QElapsedTimer pulsBeginn_;
    bool pulsAus_ = true;
    double deckkraft_ = 1;
    QString beschriftung_;
    QPointer<Glasfenster> ueber_;
    // When the guard last closed the panel: the icon's own click that caused it must not reopen it.
    QElapsedTimer wacheSchloss_;
    mutable QHash<QString, QIcon> bilder_;
    std::optional<QColor> leistengrund_;
};

} // namespace zorvik
