// Finishing or rolling back the records a swap or an undo left behind, one at a time or the whole journal
// at start.

#include "Tausch/Tausch.hpp"

#include "Tausch/Dateien.hpp"
#include "Tausch/Tauschhilfe.hpp"

#include <sys/stat.h>

namespace zorvik {

using namespace tauschhilfe;

namespace {

void rollZurueck(const Tausch& t, Journal& journal) {
    Arbeitsordner::raeume(t);
    journal.entferne(t.id);
}

// A second name that a swap cut off laid into the Trash for the file now at the original's path goes again:
// the file stays where it is, and the Trash shows nothing that was never thrown away.
void vergissZweitnamen(const Tausch& t, const Papierkorb& papierkorb) {
    const auto hier = lstatVon(t.original);
    if (!hier || !S_ISREG(hier->st_mode) || hier->st_nlink < 2)
        return;
    const auto ordner = papierkorb.ordner(t.original);
    if (!ordner)
        return;
    const Pfad unterGleichemNamen = *ordner / t.original.filename();
    if (zweitnameVon(unterGleichemNamen, t.original))
        return papierkorb.vergiss(unterGleichemNamen);
    std::error_code fehler;
    for (std::filesystem::directory_iterator it(*ordner, fehler), ende; !fehler && it != ende;
         it.increment(fehler)) {
        if (zweitnameVon(it->path(), t.original))
            return papierkorb.vergiss(it->path());
    }
}

void rollZurueckAmOrt(const Tausch& t, Journal& journal, const Papierkorb& papierkorb) {
    vergissZweitnamen(t, papierkorb);
    rollZurueck(t, journal);
}

// A save of the user that the exchange took off the path, with the process ended before it went back: it
// returns to its place and the swap is given up. Nothing happens when the work folder holds no such file.
void gibVerdraengtesZurueck(const Tausch& t, Journal& journal, const Papierkorb& papierkorb) {
    const auto da = lstatVon(t.zwischen);
    if (!da || !S_ISREG(da->st_mode) || istErgebnis(t.zwischen, t) || passtZumOriginal(t.zwischen, t))
        return;
    if (!existiert(t.original) || !istErgebnis(t.original, t))
        return;
    if (!tauscheNamen(t.zwischen, t.original))
        unklar(t.zwischen);
    synchronisiereOrdner(t.original.parent_path());
    synchronisiereOrdner(t.arbeitsordner());
    rollZurueckAmOrt(t, journal, papierkorb);
    geaendert();
}

// Past the exchange the user saved over the result, at any moment up to now: the original lies whole in the
// Trash and the work folder holds at most its second name. The swap is done and their file stands at the
// path. Sets where in the Trash the original lies, for the record that finishes the swap.
bool nachDemTauschGespeichert(Tausch& t, const Papierkorb& papierkorb) {
    if (!t.imPapierkorb || !passtZumOriginal(*t.imPapierkorb, t))
        t.imPapierkorb = imPapierkorb(t, papierkorb);
    return t.imPapierkorb && (!existiert(t.zwischen) || zweitnameVon(*t.imPapierkorb, t.zwischen));
}

// The result stands at its path, or on the original's own path a save of the user's that came over it at any
// moment since, up to this very check: either way the swap is done.
void schliesseFertig(Tausch& t, Journal& journal, const Papierkorb& papierkorb) {
    haltepunkt::hier("ergebnis-am-ort");
    if (befund(t.ergebnis) != Befund::vorhanden ||
        !(istErgebnis(t.ergebnis, t) || (t.gleicherPfad() && nachDemTauschGespeichert(t, papierkorb))))
        unklar(t.ergebnis);
    t.phase = Tausch::Phase::fertig;
    journal.schreibe(t);
    haltepunkt::hier("fertig-vermerkt");
    Arbeitsordner::raeume(t);
}

void schliesseGetauschtGleich(Tausch& t, Journal& journal, const Papierkorb& papierkorb) {
    if (originalIntakt(t))
        return rollZurueckAmOrt(t, journal, papierkorb);
    switch (befund(t.original)) {
    case Befund::unzugaenglich:
        throw zugriffsfehler(t.original);
    case Befund::vorhanden:
        return schliesseFertig(t, journal, papierkorb);
    case Befund::weg:
        break;
    }
    if (!t.imPapierkorb ||
        (befund(*t.imPapierkorb) != Befund::unzugaenglich && !passtZumOriginal(*t.imPapierkorb, t))) {
        t.imPapierkorb = imPapierkorb(t, papierkorb);
        journal.schreibe(t);
    }
    std::exception_ptr offen;
    if (istErgebnis(t.zwischen, t)) {
        bool verschoben = false;
        try {
            verschiebeExklusiv(t.zwischen, t.original);
            verschoben = true;
        } catch (...) {
            offen = std::current_exception();
        }
        if (verschoben) {
            haltepunkt::hier("kandidat-am-ort");
            // The result must stand on disk before the record calls the swap finished.
            synchronisiereOrdner(t.original.parent_path());
            return schliesseFertig(t, journal, papierkorb);
        }
    } else {
        offen = std::make_exception_ptr(ZorvikFehler(ZorvikFehler::UnklarerZustand{t.zwischen}));
    }
    if (!t.imPapierkorb)
        std::rethrow_exception(offen);
    if (!passtZumOriginal(*t.imPapierkorb, t))
        unklar(*t.imPapierkorb);
    papierkorb.holeZurueck(*t.imPapierkorb, t.original);
    try {
        Arbeitsordner::raeume(t);
    } catch (...) {
    }
    try {
        journal.entferne(t.id);
    } catch (...) {
    }
    std::rethrow_exception(offen);
}

void schliesseGetauschtAnders(Tausch& t, Journal& journal, const Papierkorb& papierkorb) {
    if (originalIntakt(t)) {
        switch (befund(t.ergebnis)) {
        case Befund::unzugaenglich:
            throw zugriffsfehler(t.ergebnis);
        case Befund::weg:
            return rollZurueck(t, journal);
        case Befund::vorhanden:
            break;
        }
        if (!istErgebnis(t.ergebnis, t))
            unklar(t.ergebnis);
        t.imPapierkorb = papierkorb.wirf(t.original);
        haltepunkt::hier("original-im-papierkorb");
        if (!passtZumOriginal(*t.imPapierkorb, t)) {
            // Not the file measured: the user saved over it in that moment. Their file goes back to its
            // place and the conversion is given up.
            papierkorb.holeZurueck(*t.imPapierkorb, t.original);
            verschiebeExklusiv(t.ergebnis, t.zwischen);
            rollZurueck(t, journal);
            geaendert();
        }
        return schliesseFertig(t, journal, papierkorb);
    }
    if (!t.imPapierkorb) {
        t.imPapierkorb = imPapierkorb(t, papierkorb);
        if (!t.imPapierkorb)
            unklar(t.original);
    }
    schliesseFertig(t, journal, papierkorb);
}

// Resolves a move of the finished result that was under way, then tells whether the record still serves
// undo. Writes only when a move was under way.
bool bleibtFuerRueckgaengig(Tausch& t, Journal& journal) {
    if (t.verschiebenNach) {
        const Pfad ziel = *t.verschiebenNach;
        const Befund amOrt = befund(t.ergebnis);
        if (amOrt == Befund::unzugaenglich)
            throw zugriffsfehler(t.ergebnis);
        if (!(amOrt == Befund::vorhanden && istErgebnis(t.ergebnis, t))) {
            switch (befund(ziel)) {
            case Befund::unzugaenglich:
                throw zugriffsfehler(ziel);
            case Befund::weg:
                break;
            case Befund::vorhanden:
                if (!istErgebnis(ziel, t))
                    unklar(ziel);
                t.ergebnis = ziel;
                break;
            }
        }
        t.verschiebenNach.reset();
        journal.schreibe(t);
    }
    const Befund amOrt = befund(t.ergebnis);
    if (!t.imPapierkorb)
        return amOrt == Befund::unzugaenglich;
    switch (befund(*t.imPapierkorb)) {
    case Befund::unzugaenglich:
        return true;
    case Befund::weg:
        return amOrt == Befund::unzugaenglich;
    case Befund::vorhanden:
        if (!passtZumOriginal(*t.imPapierkorb, t)) {
            // Rewritten in place after the swap by a program that held it open: undo brings the user's
            // bytes back, as long as the result still stands for it to take.
            if (!umgeschrieben(*t.imPapierkorb, t) ||
                !(amOrt == Befund::unzugaenglich || istErgebnis(t.ergebnis, t)))
                unklar(*t.imPapierkorb);
            return true;
        }
        return amOrt == Befund::unzugaenglich || istErgebnis(t.ergebnis, t);
    }
    return true;
}

void schliesseFertigen(Tausch& t, Journal& journal) {
    const bool behalten = bleibtFuerRueckgaengig(t, journal);
    Arbeitsordner::raeume(t);
    if (!behalten)
        journal.entferne(t.id);
}

void schliesseRueckgaengig(Tausch& t, Journal& journal, const Papierkorb& papierkorb) {
    // The original's file counts also as rewritten in place: such a Trash copy holds the user's newest bytes.
    if (!originalDatei(t.original, t)) {
        if (!t.imPapierkorb || !existiert(*t.imPapierkorb))
            throw ZorvikFehler(ZorvikFehler::OriginalNichtImPapierkorb{});
        if (!originalDatei(*t.imPapierkorb, t))
            unklar(*t.imPapierkorb);
        if (existiert(t.original)) {
            if (!istErgebnis(t.ergebnis, t))
                unklar(t.original);
            // The undo never moved anything: the swap stands as it was, without the result's name in the
            // Trash that the undo may have laid already.
            vergissZweitnamen(t, papierkorb);
            t.phase = Tausch::Phase::fertig;
            journal.schreibe(t);
            return;
        }
        papierkorb.holeZurueck(*t.imPapierkorb, t.original);
        haltepunkt::hier("original-zurueck");
    } else if (const auto alt = t.imPapierkorb ? lstatVon(*t.imPapierkorb) : std::nullopt;
               t.gleicherPfad() && alt && S_ISREG(alt->st_mode) && alt->st_nlink > 1 &&
               istErgebnis(*t.imPapierkorb, t)) {
        // Cut off after the exchange: the original's old Trash name holds a second name of the result, which
        // lies in the Trash under a name of its own.
        papierkorb.vergiss(*t.imPapierkorb);
    }
    if (!t.gleicherPfad()) {
        switch (befund(t.ergebnis)) {
        case Befund::unzugaenglich:
            throw zugriffsfehler(t.ergebnis);
        case Befund::weg:
            break;
        case Befund::vorhanden:
            if (!istErgebnis(t.ergebnis, t))
                unklar(t.ergebnis);
            papierkorb.wirf(t.ergebnis);
            haltepunkt::hier("ergebnis-im-papierkorb");
            break;
        }
    }
    rollZurueck(t, journal);
}

} // namespace

[[noreturn]] void tauschhilfe::gibUmgeschriebenesZurueck(const Tausch& t, const Pfad& imKorb,
                                                         Journal& journal, const Papierkorb& papierkorb) {
    switch (befund(t.original)) {
    case Befund::unzugaenglich:
        throw zugriffsfehler(t.original);
    case Befund::weg:
        papierkorb.holeZurueck(imKorb, t.original);
        synchronisiereOrdner(t.original.parent_path());
        rollZurueck(t, journal);
        geaendert();
    case Befund::vorhanden:
        break;
    }
    if (!istErgebnis(t.original, t))
        unklar(t.original);
    if (existiert(t.zwischen)) {
        // Cut off before the work folder's name of it went: that name stays, the Trash's goes.
        if (!zweitnameVon(imKorb, t.zwischen))
            unklar(t.zwischen);
        papierkorb.vergiss(imKorb);
    } else {
        papierkorb.holeZurueck(imKorb, t.zwischen);
    }
    synchronisiereOrdner(t.arbeitsordner());
    haltepunkt::hier("umgeschriebenes-im-arbeitsordner");
    if (tauscheNamen(t.zwischen, t.original)) {
        if (!istErgebnis(t.zwischen, t)) {
            // Another save came in that moment: it keeps the path.
            tauscheNamen(t.zwischen, t.original);
            unklar(t.zwischen);
        }
    } else if (::rename(t.zwischen.c_str(), t.original.c_str()) != 0) {
        // Without an exchange their file replaces the result, which is given up anyway.
        wirfPosix(errno, "rename " + t.zwischen.native());
    }
    synchronisiereOrdner(t.original.parent_path());
    haltepunkt::hier("umgeschriebenes-am-ort");
    rollZurueck(t, journal);
    geaendert();
}

void schliesseAb(Tausch t, Journal& journal, const Papierkorb& papierkorb) {
    if (const auto pfad = unerreichbar(t)) {
        // A finished swap on a volume that is away waits for it; anything half done must be reported.
        if (t.phase == Tausch::Phase::fertig && !t.verschiebenNach)
            return;
        throw zugriffsfehler(*pfad);
    }
    if (t.gleicherPfad() && (t.phase == Tausch::Phase::vorbereitet || t.phase == Tausch::Phase::getauscht)) {
        gibVerdraengtesZurueck(t, journal, papierkorb);
        // A save through the original's open file before it left the path: the user's version stands.
        if (umgeschrieben(t.original, t))
            return rollZurueckAmOrt(t, journal, papierkorb);
        if (!originalIntakt(t))
            if (const auto imKorb = umgeschriebenImPapierkorb(t, papierkorb))
                gibUmgeschriebenesZurueck(t, *imKorb, journal, papierkorb);
    }
    switch (t.phase) {
    case Tausch::Phase::vorbereitet:
        if (t.gleicherPfad()) {
            if (originalIntakt(t))
                return rollZurueckAmOrt(t, journal, papierkorb);
            t.imPapierkorb = imPapierkorb(t, papierkorb);
            if (!t.imPapierkorb)
                unklar(t.original);
        } else if (existiert(t.zwischen) || !istErgebnis(t.ergebnis, t)) {
            return rollZurueck(t, journal);
        }
        t.phase = Tausch::Phase::getauscht;
        journal.schreibe(t);
        haltepunkt::hier("getauscht-nachgetragen");
        return schliesseAb(t, journal, papierkorb);
    case Tausch::Phase::getauscht:
        return t.gleicherPfad() ? schliesseGetauschtGleich(t, journal, papierkorb)
                                : schliesseGetauschtAnders(t, journal, papierkorb);
    case Tausch::Phase::fertig:
        return schliesseFertigen(t, journal);
    case Tausch::Phase::rueckgaengig:
        return schliesseRueckgaengig(t, journal, papierkorb);
    }
}

namespace {

bool offen(const Tausch& t) {
    return t.phase != Tausch::Phase::fertig || t.verschiebenNach;
}

std::vector<std::pair<QUuid, std::exception_ptr>>
schliesseListeAb(Journal& journal, const Papierkorb& papierkorb, bool nurOffene) {
    std::vector<QUuid> ids;
    try {
        for (const Tausch& t : journal.alle())
            if (!nurOffene || offen(t))
                ids.push_back(t.id);
    } catch (...) {
        return {{QUuid::createUuid(), std::current_exception()}};
    }
    std::vector<std::pair<QUuid, std::exception_ptr>> fehler;
    // Finished records found to be of no more use are removed together: one write for all of them, not one
    // rewrite of the whole journal each. A record changed meanwhile by another process stays.
    std::vector<Tausch> wegDamit;
    const auto entferneGesammelte = [&] {
        try {
            journal.entferneUnveraenderte(wegDamit);
        } catch (...) {
            for (const Tausch& t : wegDamit)
                fehler.emplace_back(t.id, std::current_exception());
        }
        wegDamit.clear();
    };
    for (const QUuid& id : ids) {
        try {
            journal.besitze(id, [&] {
                // Another process may have settled it meanwhile: act on the latest state only.
                auto t = journal.finde(id);
                if (!t || (nurOffene && !offen(*t)))
                    return;
                if (!offen(*t)) {
                    // Waits for its volume to return, as in schliesseAb.
                    if (unerreichbar(*t))
                        return;
                    const bool behalten = bleibtFuerRueckgaengig(*t, journal);
                    Arbeitsordner::raeume(*t);
                    if (!behalten)
                        wegDamit.push_back(std::move(*t));
                    return;
                }
                // What comes next writes in stored order: the removals found so far go first.
                entferneGesammelte();
                schliesseAb(std::move(*t), journal, papierkorb);
            });
        } catch (...) {
            fehler.emplace_back(id, std::current_exception());
        }
    }
    entferneGesammelte();
    return fehler;
}

} // namespace

std::vector<std::pair<QUuid, std::exception_ptr>> schliesseAlleAb(Journal& journal,
                                                                  const Papierkorb& papierkorb) {
    return schliesseListeAb(journal, papierkorb, false);
}

std::vector<std::pair<QUuid, std::exception_ptr>> schliesseOffeneAb(Journal& journal,
                                                                    const Papierkorb& papierkorb) {
    return schliesseListeAb(journal, papierkorb, true);
}

} // namespace zorvik
