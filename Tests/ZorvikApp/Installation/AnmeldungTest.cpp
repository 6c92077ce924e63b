// The login item: the model's error texts and the autostart entry as the desktop reads it.

#include "../Kit/KitHilfe.hpp"
#include "../Shell/Mitschnitt.hpp"
#include "Installation/Anmeldung.hpp"
#include "Einstellungen/Zeilen.hpp"
#include "Shell/Sprache.hpp"
#include "Testordner.hpp"

#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace zorvik;
using namespace zorvik::test;

namespace {

// The Exec value as the desktop runs it: value escapes undone, %% folded, then split like a shell.
QStringList alsBefehl(const QString& wert) {
    // Undoes the layers in the order a reader of the entry meets them: first the value's backslash
    // escapes, then %%, then the shell's own quoting. Folding or splitting earlier would act on
    // characters that are still escaped.
    QString roh;
    for (qsizetype i = 0; i < wert.size(); ++i) {
        if (wert[i] == u'\\' && i + 1 < wert.size()) {
            // The escaped character is consumed together with its backslash, so two backslashes
            // followed by n give a backslash and an n, not a line break. A lone backslash at the
            // very end has no partner and is kept by the other branch.
            const QChar n = wert[++i];
            roh += n == u'n' ? QChar(u'\n') : n == u't' ? QChar(u'\t') : n == u'r' ? QChar(u'\r') : n;
        } else {
            roh += wert[i];
        }
    }
    roh.replace(QStringLiteral("%%"), QStringLiteral("%"));
    // env runs its argument: the program named there is the one that starts.
    if (roh.startsWith(QStringLiteral("env ")))
        roh.remove(0, 4);
    QProcess sh;
    // The shell does the splitting, so a $ or backtick the entry left unprotected is expanded here
    // and the comparison fails. Ending each word with a NUL keeps blanks, quotes and tabs inside a
    // word intact.
    sh.start(QStringLiteral("/bin/sh"),
             {QStringLiteral("-c"),
              QStringLiteral("for a in ") + roh + QStringLiteral("; do printf '%s\\0' \"$a\"; done")});
    sh.waitForFinished();
    QStringList woerter = QString::fromUtf8(sh.readAllStandardOutput()).split(QChar(0));
    // Each word ends with a NUL, so the split always leaves one empty piece at the end. With no
    // words at all, that piece is the only one and the result is an empty list.
    woerter.removeLast();
    return woerter;
}

// Returns the text after the first line that starts with exactly "Exec=", whatever group it stands
// in, with the value escapes still in place. Without such a line the result is a null string.
QString execZeile(const Pfad& datei) {
    for (const QByteArray& zeile : liesDatei(datei).split('\n'))
        if (zeile.startsWith("Exec="))
            return QString::fromUtf8(zeile.mid(5));
    return {};
}

} // namespace

TEST(Anmeldung, FehlerTexteUndRueckmeldung) {
    Mitschnitt mitschnitt;
    // These flags steer the fake service, which holds them by reference: flipping one between two
    // calls changes how the next setze behaves. They are declared before the service and the model
    // so that they outlive both.
    bool zustand = false;
    bool verweigert = true;
    bool nimmtAn = false;
    Anmeldedienst dienst;
    dienst.an = [&] { return zustand; };
    dienst.setze = [&](bool an) {
        if (verweigert)
            throw std::runtime_error("Zugriff verweigert");
        if (nimmtAn)
            zustand = an;
    };
    Anmeldung anmeldung(dienst);

    anmeldung.setze(true);
    EXPECT_FALSE(anmeldung.an());
    EXPECT_EQ(anmeldung.fehler(), QStringLiteral("Nicht geändert: Zugriff verweigert"));
    ASSERT_EQ(mitschnitt.zeilen().size(), 1);
    EXPECT_EQ(mitschnitt.zeilen()[0].first, QStringLiteral("Einrichtung"));
    EXPECT_EQ(mitschnitt.zeilen()[0].second,
              QStringLiteral("Anmeldeobjekt nicht geändert: Zugriff verweigert"));

    // Accepted but not taken over: the state read back is what counts.
    verweigert = false;
    anmeldung.setze(true);
    EXPECT_FALSE(anmeldung.an());
    EXPECT_EQ(anmeldung.fehler(),
              t(QStringLiteral("Nicht geändert: Der Autostart hat die Anmeldung nicht übernommen.")));

    nimmtAn = true;
    anmeldung.setze(true);
    EXPECT_TRUE(anmeldung.an());
    // A success clears the error text the earlier attempts left behind.
    EXPECT_TRUE(anmeldung.fehler().isEmpty());
    // Still the single line from the refusal: neither the ignored attempt nor the successful one
    // writes to the log.
    EXPECT_EQ(mitschnitt.zeilen().size(), 1);
}

TEST(Anmeldung, NachgebildetBeginntAusUndGelingtImmer) {
    Anmeldung anmeldung(Anmeldedienst::nachgebildet(false));
    EXPECT_FALSE(anmeldung.an());
    anmeldung.setze(true);
    EXPECT_TRUE(anmeldung.an());
    anmeldung.setze(false);
    EXPECT_FALSE(anmeldung.an());
    EXPECT_TRUE(anmeldung.fehler().isEmpty());
}

TEST(Anmeldung, AutostartEintragUeberlebtJedenPfad) {
    // The folder has to exist before the path is asked for, since the entry is expected inside its
    // home and not in the real one.
    Testordner ordner;
    const Pfad datei = Autostart::datei();
    EXPECT_EQ(datei, ordner / "home/.config/autostart/ch.tarnivelle.zorvik.entwicklung.desktop");
    // Each name carries something special to one of the layers: blanks split words, quotes, $ and
    // backticks mean something to the shell, a backslash to both escapings, % introduces a field
    // code, and a tab needs a value escape.
    for (const char* name : {"Zorvik.AppDir", "mit Leer zeichen", "Anf\"uhrung", "Dollar $HOME und `date`",
                             "Rück\\strich", "100% sicher", "tab\there"}) {
        SCOPED_TRACE(name);
        const Pfad programm = ordner / "Programme" / name / "AppRun";
        Anmeldung anmeldung(Anmeldedienst::system(datei, programm));
        EXPECT_FALSE(anmeldung.an());
        anmeldung.setze(true);
        EXPECT_TRUE(anmeldung.an());
        // Exactly one word must come out. Unquoted, "mit Leer zeichen" would break the path into
        // three.
        EXPECT_EQ(alsBefehl(execZeile(datei)), QStringList{pfadText(programm)});

        // After a move the entry names the new place and stays on.
        const Pfad neu = ordner / "Applications" / name / "AppRun";
        EXPECT_TRUE(Autostart::richteAus(datei, neu));
        EXPECT_EQ(alsBefehl(execZeile(datei)), QStringList{pfadText(neu)});
        EXPECT_TRUE(std::filesystem::exists(datei));
        EXPECT_TRUE(Autostart::an(datei));

        anmeldung.setze(false);
        EXPECT_FALSE(anmeldung.an());
        // Switching off deletes the entry instead of marking it hidden, so the next name starts
        // without a file.
        EXPECT_FALSE(std::filesystem::exists(datei));
        // With no entry there is nothing to realign. Had the call created one, the next round's
        // first check would find the login item on.
        EXPECT_FALSE(Autostart::richteAus(datei, neu));
    }
}

TEST(Anmeldung, VerstecktOderAbgeschaltetGiltAlsAus) {
    Testordner ordner;
    // A complete entry file and whether it counts as on. The keys matter only inside [Desktop
    // Entry], blanks around the equals sign are allowed, and Hidden=false does not outweigh a
    // disabled X-GNOME-Autostart-enabled.
    struct Fall {
        const char* inhalt;
        bool an;
    };
    for (const Fall& f : {
             Fall{"[Desktop Entry]\nType=Application\nExec=zorvik\nHidden = true\n", false},
             Fall{"[Desktop Entry]\nExec=zorvik\n[Other]\nHidden=true\n", true},
             // Switched off in the desktop's own startup settings.
             Fall{"[Desktop Entry]\nExec=zorvik\nX-GNOME-Autostart-enabled=false\n", false},
             Fall{"[Desktop Entry]\nHidden=false\nExec=zorvik\nX-GNOME-Autostart-enabled = false\n", false},
             Fall{"[Desktop Entry]\nExec=zorvik\nX-GNOME-Autostart-enabled=true\n", true},
             Fall{"[Desktop Entry]\nExec=zorvik\n[Other]\nX-GNOME-Autostart-enabled=false\n", true},
         }) {
        SCOPED_TRACE(f.inhalt);
        EXPECT_EQ(Autostart::an(ordner.schreibe("autostart.desktop", f.inhalt)), f.an);
    }
}

// The switch shows the service's state after every attempt, also when a refusal repeats the last text.
TEST(Anmeldung, SchalterFolgtAuchDerZweitenGleichenAbsage) {
    Mitschnitt mitschnitt;
    Anmeldedienst dienst;
    dienst.an = [] { return false; };
    dienst.setze = [](bool) { throw std::runtime_error("Zugriff verweigert"); };
    Anmeldung anmeldung(dienst);
    // The caller owns the switch. Declared after the model, it is destroyed first.
    std::unique_ptr<ZorvikSchalter> schalter(anmeldeSchalter(anmeldung));
    // The second round is the hard one: the error text is the same before and after, so a refresh
    // tied to a changed text would leave the clicked switch on.
    for (const char* runde : {"erste Absage", "zweite, gleiche Absage"}) {
        SCOPED_TRACE(runde);
        schalter->click();
        EXPECT_FALSE(schalter->isChecked());
        EXPECT_EQ(anmeldung.fehler(), QStringLiteral("Nicht geändert: Zugriff verweigert"));
    }
}

// What a desktop launcher makes of the entry: gio starts the very program, also from a path with a %.
TEST(Anmeldung, StarterStartetDasProgramm) {
    if (QStandardPaths::findExecutable(QStringLiteral("gio")).isEmpty())
        GTEST_SKIP() << "gio (libglib2.0-bin) is not installed";
    Testordner ordner;
    const Pfad datei = Autostart::datei();
    const Pfad marke = ordner / "gestartet";
    // A name like "%U und %%" has to stand in the entry as "%%U und %%%%"; otherwise the launcher
    // would take %U for a placeholder and drop it.
    for (const char* name : {"Zorvik.AppDir", "100% sicher", "%U und %%", "mit Leer zeichen", "Dollar $HOME",
                             "Anf\"uhrung", "Rück\\strich"}) {
        SCOPED_TRACE(name);
        const Pfad programm = ordner / "Programme" / name / "AppRun";
        // The program writes the path it was started by into the mark, without a line break, so
        // the mark can be compared exactly. The mark's path sits in single quotes and must not
        // contain one itself.
        ordner.schreibe(programm.lexically_relative(ordner.pfad()).native(),
                        "#!/bin/sh\nprintf '%s' \"$0\" > '" + QByteArray::fromStdString(marke.native()) +
                            "'\n");
        std::filesystem::permissions(programm, std::filesystem::perms::owner_all);
        std::filesystem::remove(marke);
        // The entry is not switched off between rounds, so from the second name on this call must
        // replace an existing entry with the new program.
        Anmeldung(Anmeldedienst::system(datei, programm)).setze(true);
        QProcess gio;
        gio.start(QStringLiteral("gio"), {QStringLiteral("launch"), pfadText(datei)});
        ASSERT_TRUE(gio.waitForFinished(30000));
        EXPECT_EQ(gio.exitCode(), 0) << gio.readAllStandardError().toStdString();
        // gio may return before the launched program has written its mark, hence the polling. On
        // failure the entry's text is printed.
        EXPECT_TRUE(warteBis([&] { return liesDatei(marke) == pfadText(programm).toUtf8(); }, 10000))
            << liesDatei(datei).toStdString();
    }
}
