// The user saves a new version of a file in the very moment its original goes to the Trash: by writing a
// new file and renaming it over the old one, by rewriting the old one in place, or through the file their
// program has held open since before the swap. Whatever the timing, their new bytes end at the path, or undo
// brings them back; nothing of theirs is left only in the Trash, and no later start reports the swap again.

#include "Bildweg/Ersetze.hpp"
#include "Bildwegfixtures.hpp"
#include "Tausch/Dateien.hpp"
#include "Tausch/Papierkorb.hpp"
#include "Tausch/Tausch.hpp"
#include "Testordner.hpp"
#include "Video/Verkleinerung.hpp"
#include "Videofixtures.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>

using namespace zorvik;
using namespace zorvik::test;
namespace fs = std::filesystem;

namespace {

enum class Speichern { darueberUmbenennen, ueberschreiben, offenGehalten };

// Saves `neu` over `datei` as an editor would, `verzug` after the first name appears in a folder of the
// Trash: the moment the swap sends the original there.
class Speicherer {
public:
    Speicherer(const Pfad& beobachtet, const Pfad& datei, QByteArray neu, Speichern art,
               std::chrono::microseconds verzug)
        : datei_(datei), neu_(std::move(neu)), art_(art), verzug_(verzug) {
        fs::create_directories(beobachtet);
        fd_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        EXPECT_GE(::inotify_add_watch(fd_, beobachtet.c_str(), IN_CREATE), 0);
        if (art_ == Speichern::darueberUmbenennen) {
            // Written beforehand: at the moment only the rename remains to be done.
            vorlage_ = datei.string() + ".gespeichert";
            schreibe(vorlage_, O_CREAT | O_EXCL);
        }
        if (art_ == Speichern::offenGehalten) {
            offen_ = ::open(datei.c_str(), O_RDWR | O_CLOEXEC);
            EXPECT_GE(offen_, 0);
        }
        faden_ = std::thread([this] { lauf(); });
    }
    ~Speicherer() {
        beende();
        ::close(fd_);
        if (offen_ >= 0)
            ::close(offen_);
        std::error_code egal;
        fs::remove(vorlage_, egal);
    }
    void beende() {
        ende_ = true;
        if (faden_.joinable())
            faden_.join();
    }
    bool gespeichert() const { return gespeichert_; }

private:
    void schreibe(const Pfad& ziel, int flags) const {
        const int fd = ::open(ziel.c_str(), O_WRONLY | O_CLOEXEC | flags, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, neu_.constData(), std::size_t(neu_.size())), neu_.size());
        ::close(fd);
    }
    void lauf() {
        pollfd p{fd_, POLLIN, 0};
        for (;;) {
            // The swap may have written its note and returned before this thread woke: ende_ read before the
            // poll means every note made before it is already queued, so a save still due is never skipped.
            const bool zuletzt = ende_;
            if (::poll(&p, 1, zuletzt ? 0 : 20) <= 0) {
                if (zuletzt)
                    return;
                continue;
            }
            const auto bis = std::chrono::steady_clock::now() + verzug_;
            while (std::chrono::steady_clock::now() < bis) {
            }
            if (art_ == Speichern::darueberUmbenennen) {
                EXPECT_EQ(::rename(vorlage_.c_str(), datei_.c_str()), 0);
            } else if (art_ == Speichern::offenGehalten) {
                EXPECT_EQ(::ftruncate(offen_, 0), 0);
                EXPECT_EQ(::pwrite(offen_, neu_.constData(), std::size_t(neu_.size()), 0), neu_.size());
            } else {
                schreibe(datei_, O_TRUNC);
            }
            gespeichert_ = true;
            return;
        }
    }

    Pfad datei_;
    Pfad vorlage_;
    QByteArray neu_;
    Speichern art_;
    std::chrono::microseconds verzug_;
    int fd_ = -1;
    int offen_ = -1;
    std::atomic<bool> ende_{false};
    std::atomic<bool> gespeichert_{false};
    std::thread faden_;
};

struct Medium {
    const char* name;
    std::function<Pfad(const Testordner&)> lege;
    std::function<Ersetzung(const Pfad&, const QUuid&, const Papierkorb&, Journal&)> verkleinere;
};

const Medium medien[] = {
    {"Bildschirmfoto",
     [](const Testordner& o) { return bildweg::bildschirmPNG(o / "Bilder" / "Entwurf.png", 1200, 800); },
     [](const Pfad& datei, const QUuid& id, const Papierkorb& korb, Journal& journal) {
         return ersetze(datei, true, false, std::nullopt, false, id, korb, journal);
     }},
    {"Film",
     [](const Testordner& o) {
         fs::create_directories(o / "Filme");
         Filmwunsch w;
         w.breite = 320;
         w.hoehe = 180;
         w.extra = {"-crf", "0"};
         return sdrFilm(o, "Filme/Schnitt.mp4", w);
     },
     [](const Pfad& datei, const QUuid& id, const Papierkorb& korb, Journal& journal) {
         return ersetzeVideo(datei, VideoVoreinstellung::teilen, VideoQualitaet::kleiner, 0, true, id, korb,
                             journal);
     }},
};

} // namespace

TEST(SpeichernBeimTausch, NeueFassungBleibtAmOrtOderKommtZurueck) {
    const std::chrono::microseconds verzuege[] = {
        std::chrono::microseconds(0), std::chrono::microseconds(200), std::chrono::microseconds(1000),
        std::chrono::microseconds(4000)};
    for (const Medium& medium : medien) {
        for (const Speichern art :
             {Speichern::darueberUmbenennen, Speichern::ueberschreiben, Speichern::offenGehalten}) {
            for (const auto verzug : verzuege) {
                SCOPED_TRACE(std::string(medium.name) +
                             (art == Speichern::ueberschreiben  ? " überschrieben"
                              : art == Speichern::offenGehalten ? " durch die offene Datei"
                                                                : " darüber umbenannt") +
                             " nach " + std::to_string(verzug.count()) + " µs");
                Testordner o;
                const SystemPapierkorb korb;
                Journal journal(o / "home/.local/share/zorvik/journal.json", 1000, QStringLiteral("test"));
                const Pfad datei = medium.lege(o);
                const QByteArray neu = "die neue Fassung des Nutzers " + QByteArray::number(verzug.count());
                const QUuid id = QUuid::createUuid();
                bool ersetzt = false;
                bool gespeichert = false;
                {
                    // The program holding the file open writes once the original has its name in the Trash;
                    // the others save once the note for it is there, the first trace the swap leaves.
                    Speicherer speicherer(o / "home/.local/share/Trash" /
                                              (art == Speichern::offenGehalten ? "files" : "info"),
                                          datei, neu, art, verzug);
                    try {
                        ersetzt = std::holds_alternative<ersetzung::Ersetzt>(
                            medium.verkleinere(datei, id, korb, journal));
                    } catch (const ZorvikFehler& e) {
                        EXPECT_TRUE(e.ist<ZorvikFehler::DateiGeaendert>()) << e.what();
                    }
                    // A save due after the swap has returned still happens: the editor does not wait for us.
                    speicherer.beende();
                    gespeichert = speicherer.gespeichert();
                }
                ASSERT_TRUE(gespeichert) << "the original never went to the Trash";
                EXPECT_TRUE(schliesseAlleAb(journal, korb).empty());
                if (liesDatei(datei) != neu) {
                    // Replaced after all: undo must bring the new version back, not an older one.
                    ASSERT_TRUE(ersetzt);
                    EXPECT_NO_THROW(stelleWiederHer(id, journal, korb));
                }
                EXPECT_EQ(liesDatei(datei), neu);
                EXPECT_TRUE(schliesseAlleAb(journal, korb).empty()) << "reported at the next start";
                EXPECT_EQ(papierkorbUnstimmig(o / "home/.local/share/Trash"), std::vector<std::string>{});
                EXPECT_FALSE(fs::exists(datei.string() + ".gespeichert"));
                for (const auto& e : fs::directory_iterator(o / "home/.local/share/Trash/files"))
                    EXPECT_NE(liesDatei(e.path()), neu) << e.path();
                for (const auto& e : fs::directory_iterator(datei.parent_path()))
                    EXPECT_NE(e.path().filename().string().rfind(".zorvik-", 0), 0u) << e.path();
            }
        }
    }
}
