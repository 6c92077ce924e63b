/*
 * Animates the outline of the overlay and the crossfade between two pieces of content. A new form
 * puts everything to rest; new content or a newly measured height leads to lenke(), which works
 * out the target outline, points the four springs (width, height, radius, opacity) at it and asks
 * for frames through beiBewegung. The owner then calls schritt() with the time passed until it
 * returns false. Results leave through setters that signal a real change only, and views answer
 * those signals with miss(), so a signal can lead back into lenke() before the call that caused it
 * has ended.
 */
#include "Island/IslandBuehne.hpp"

#include <algorithm>
#include <cmath>

namespace zorvik {

namespace {
// Opening and switching: slightly underdamped. Closing: critically damped, no overshoot.
constexpr double antwortOffen = 0.4;
constexpr double daempfungOffen = 0.9;
constexpr double antwortZu = 0.34;
constexpr double daempfungZu = 1.0;
// The outgoing layer has faded out completely at this crossfade progress.
constexpr double ausgangEnde = 0.4;
// Under reduced motion the crossfade is a linear fade of this length.
constexpr double blendeReduziert = 0.15;

// std::max and std::clamp hand a NaN first argument straight through, so a NaN has to be replaced
// before limiting. It would also differ from itself in the comparison of setzeUmriss() and signal
// on each frame.
double zahlOderNull(double wert) {
    return std::isnan(wert) ? 0 : wert;
}
} // namespace

IslandBuehne::IslandBuehne(QObject* eltern) : QObject(eltern) {}

// Shares its signal with setzeAlterInhalt(), so a listener has to read both contents again;
// replacing shown content signals twice.
void IslandBuehne::setzeInhalt(const std::optional<IslandInhalt>& neu) {
    if (inhalt_ == neu)
        return;
    inhalt_ = neu;
    emit inhaltGeaendert();
}

void IslandBuehne::setzeAlterInhalt(const std::optional<IslandInhalt>& neu) {
    if (alterInhalt_ == neu)
        return;
    alterInhalt_ = neu;
    emit inhaltGeaendert();
}

void IslandBuehne::setzeUmriss(const Umriss& neu) {
    if (umriss_ == neu)
        return;
    umriss_ = neu;
    emit umrissGeaendert();
}

void IslandBuehne::setzeWechsel(double neu) {
    if (wechsel_ == neu)
        return;
    wechsel_ = neu;
    emit wechselGeaendert();
}

// Drops content, measurement and motion at once, without animating. The form is stored before the
// first signal, so listeners already see the new one, and formGeaendert comes last, when the whole
// state fits together.
void IslandBuehne::beginne(const IslandForm& form) {
    const bool formNeu = form_ != form;
    form_ = form;
    setzeInhalt(std::nullopt);
    setzeAlterInhalt(std::nullopt);
    gemessen_.reset();
    zurueck_ = false;
    // ziel() falls back to the current height for a card, so the former form's height has to be
    // gone first: a card then rests at 98. Starting from an empty outline also makes setzeUmriss()
    // signal when the new outline equals the former one.
    umriss_ = {};
    const Umriss t = ziel();
    federn_ = {Federwert::ruhend(t.breite), Federwert::ruhend(t.hoehe), Federwert::ruhend(t.radius),
               Federwert::ruhend(t.deckkraft)};
    fortschritt_ = Federwert::ruhend(1);
    setzeWechsel(1);
    umriss_ = {};
    setzeUmriss(t);
    if (formNeu)
        emit formGeaendert();
}

// Works from the form, the current content and its measured height, and changes nothing. Until a
// measurement arrives, a default height stands in, and miss() corrects the course later.
Umriss IslandBuehne::ziel() const {
    // A measurement counts only under the key of its content, so the height of replaced content
    // does not shape its successor.
    const auto gemessenFuer = [this](const IslandInhalt& i) -> std::optional<double> {
        if (gemessen_ && gemessen_->schluessel == schluessel(i))
            return gemessen_->hoehe;
        return std::nullopt;
    };
    if (const auto* karte = std::get_if<form::Karte>(&form_)) {
        (void)karte;
        Umriss u{340, 98, 18, inhalt_ ? 1.0 : 0.0};
        if (inhalt_)
            if (const auto g = gemessenFuer(*inhalt_)) {
                u.hoehe = *g;
                return u;
            }
        // Without a measurement a card keeps the height it has now. A closing card has no content
        // and therefore ends up here: it fades out at its size instead of shrinking to 98 on the
        // way.
        if (umriss_.hoehe > 0)
            u.hoehe = umriss_.hoehe;
        return u;
    }
    const auto* notch = std::get_if<form::Notch>(&form_);
    const double nb = notch ? notch->breite : 190;
    const double nh = notch ? notch->hoehe : 32;
    // Closed, the notch stays opaque at the size of the housing, while the pill becomes
    // transparent at 190 by 32 with radius 16.
    if (!inhalt_)
        return notch ? Umriss{nb, nh, 10, 1} : Umriss{nb, nh, nh / 2, 0};

    const double h0 = std::max(nh, 32.0);
    const double r = notch ? 14 : h0 / 2;
    if (std::holds_alternative<inhalt::VideoLaeuft>(*inhalt_))
        return {notch ? std::max(nb + 216, 300.0) : 300.0, h0, r, 1};
    if (const auto* l = std::get_if<inhalt::Laeuft>(&*inhalt_)) {
        const double x = notch ? nb : 0;
        // The progress text needs more room beside the housing. A notch 190 wide gives 190 + 216 =
        // 406 with text, and 190 + 88 = 278, raised to 300, without; the pill gets 300 both times.
        const double extra = kompaktText(l->eintrag, l->stapel) ? 216 : 88;
        return {std::max(x + extra, 300.0), h0, r, 1};
    }
    double breite = 380;
    if (const auto* v = std::get_if<inhalt::VideoFertig>(&*inhalt_))
        breite = std::clamp(videoBreite(v->ergebnis), 400.0, 480.0);
    const double m = std::holds_alternative<inhalt::Ablegen>(*inhalt_)      ? 124
                     : std::holds_alternative<inhalt::Rueckfrage>(*inhalt_) ? 132
                                                                            : 98;
    const auto g = gemessenFuer(*inhalt_);
    // Below a notch a measurement can only enlarge the default: 80 measured against 98 stays 98,
    // whereas the pill shrinks to 80.
    const double hoehe = notch ? std::max(m, g.value_or(m)) : g.value_or(m);
    return {breite, hoehe, 26, 1};
}

// Turns the running springs to the current target without resetting them, so a change in
// mid-motion carries on from the present outline. The direction, opening or closing, picks the
// spring's character for outline and crossfade alike.
void IslandBuehne::lenke() {
    const Umriss z = ziel();
    const double antwort = zurueck_ ? antwortZu : antwortOffen;
    const double daempfung = zurueck_ ? daempfungZu : daempfungOffen;
    // Asked once before the loop, so the four springs are given the same answer.
    const bool inRuhe =
        std::all_of(federn_.begin(), federn_.end(), [](const Federwert& f) { return f.ruht(); });
    const std::array<double, 4> werte{z.breite, z.hoehe, z.radius, z.deckkraft};
    for (std::size_t i = 0; i < federn_.size(); ++i) {
        federn_[i].lenke(werte[i], inRuhe);
        federn_[i].antwort = antwort;
        federn_[i].daempfung = daempfung;
    }
    fortschritt_.antwort = antwort;
    fortschritt_.daempfung = daempfung;
    fortschritt_.ziel = 1;
    fortschritt_.zug = 1;
    fortschritt_.zugTempo = 0;
    // A step of zero seconds settles the outline on its target right away and leaves the linear
    // fade where it is.
    if (reduziert_)
        schritt(0);
    beiBewegung();
}

// The same key updates in place and leaves a running crossfade alone. Any other content restarts
// the crossfade from 0, and no content closes the overlay through the same path, with the shown
// content as the outgoing layer.
void IslandBuehne::zeige(const std::optional<IslandInhalt>& neu, bool reduziert) {
    reduziert_ = reduziert;
    zurueck_ = !neu;
    if (neu && inhalt_ && schluessel(*neu) == schluessel(*inhalt_)) {
        // The same content in a newer state morphs in place.
        setzeInhalt(neu);
        lenke();
        return;
    }
    std::optional<IslandInhalt> aus;
    if (inhalt_) {
        aus = inhalt_;
        // Freezes the look the layer has at this moment as the start of its way out, so content
        // replaced half faded in does not jump. At progress 0.5 that is opacity 0.5, blur 3 and
        // scale 0.97.
        alterAusgang_ = {wechsel_, reduziert ? 0 : 6 * (1 - wechsel_),
                         reduziert ? 1 : 0.94 + 0.06 * wechsel_};
    } else {
        aus = alterInhalt_;
        // This layer was already fading out and the progress restarts at 0, so the fade done so
        // far moves into its starting opacity. At progress 0.2 the factor is 1 - 0.2 / 0.4 = 0.5;
        // without it the layer would flash up again.
        if (aus)
            alterAusgang_.deckkraft *= std::max(0.0, 1 - wechsel_ / ausgangEnde);
    }
    // Content coming back while it still fades out is not crossfaded against itself.
    if (aus && neu && schluessel(*aus) == schluessel(*neu))
        aus.reset();
    // If both contents have a thumbnail, it stays fully opaque through the change. This has to
    // follow the reset above, since content returning to itself has no partner.
    vorschauBleibt_ = neu && zeigtVorschau(*neu) && aus && zeigtVorschau(*aus);
    fortschritt_ = Federwert{0, 0, 0, 0, 0, antwortOffen, daempfungOffen};

    // The outgoing content is set before the incoming one: listeners rebuild their layers on each
    // signal, and shown content that was briefly in neither field would lose its layer. The
    // progress goes to 0 in between, so the new layer first appears transparent.
    setzeAlterInhalt(aus);
    setzeWechsel(0);
    setzeInhalt(neu);
    // Closing, or content without a thumbnail, leaves the old file and key in place, because the
    // outgoing layer still draws that thumbnail. The key is compared too: the same file in other
    // content has to move to another place.
    if (neu)
        if (const auto datei = zorvik::vorschau(*neu)) {
            const QString s = schluessel(*neu);
            if (vorschau_ != datei || vorschauSchluessel_ != s) {
                vorschau_ = datei;
                vorschauSchluessel_ = s;
                emit vorschauGeaendert();
            }
        }
    lenke();
}

// Splits the frame into equal substeps, which keeps the springs close to their curve when a frame
// takes long.
bool IslandBuehne::schritt(double dt) {
    const double h = dt / Federwert::teilschritte;
    for (int i = 0; i < Federwert::teilschritte; ++i) {
        for (Federwert& feder : federn_)
            feder.schritt(h);
        if (!reduziert_)
            fortschritt_.schritt(h);
    }
    // Reduced motion lets the outline jump and fades linearly: a frame of 0.05 s adds a third, so
    // three frames finish the fade.
    if (reduziert_) {
        for (Federwert& feder : federn_)
            feder.rastet();
        fortschritt_.wert = std::min(fortschritt_.wert + dt / blendeReduziert, 1.0);
        // Sums of frame steps land a rounding error short of 1 after exactly 0.15 s.
        if (fortschritt_.wert >= 1 - 1e-9)
            fortschritt_.rastet();
    }
    // An underdamped spring overshoots, so radius and opacity are limited here. Width and height
    // pass as they are; the drawing code keeps them from going negative.
    setzeUmriss({federn_[0].wert, federn_[1].wert, std::max(zahlOderNull(federn_[2].wert), 0.0),
                 std::clamp(zahlOderNull(federn_[3].wert), 0.0, 1.0)});
    setzeWechsel(std::clamp(fortschritt_.wert, 0.0, 1.0));
    // At this progress ausgang() has reached opacity 0, so dropping the layer is not visible.
    if (alterInhalt_ && wechsel_ >= ausgangEnde)
        setzeAlterInhalt(std::nullopt);
    const bool ruhig =
        std::all_of(federn_.begin(), federn_.end(), [](const Federwert& f) { return f.ruht(); });
    return !ruhig || !fortschritt_.ruht();
}

void IslandBuehne::miss(const QString& s, double hoehe) {
    if (!inhalt_ || schluessel(*inhalt_) != s)
        return;
    const Gemessen neu{s, hoehe};
    // Layers report their height on each arrangement, and under reduced motion lenke() changes the
    // outline at once, which arranges them again. This comparison ends that circle, and for that
    // the new value has to be stored before lenke() runs.
    if (gemessen_ == neu)
        return;
    gemessen_ = neu;
    emit gemessenGeaendert();
    lenke();
}

bool IslandBuehne::zeigtVorschau(const IslandInhalt& i) {
    if (std::holds_alternative<inhalt::Ablegen>(i))
        return false;
    return zorvik::vorschau(i).has_value();
}

// The incoming content decides if it has a thumbnail; otherwise the thumbnail leaves together with
// the outgoing layer, at progress 0.1 with three quarters of its starting opacity.
double IslandBuehne::vorschauDeckkraft() const {
    if (inhalt_ && zeigtVorschau(*inhalt_))
        return vorschauBleibt_ ? 1 : wechsel_;
    if (alterInhalt_ && zeigtVorschau(*alterInhalt_))
        return alterAusgang_.deckkraft * std::max(0.0, 1 - wechsel_ / ausgangEnde);
    return 0;
}

// Comes in from transparent, blurred by 6 and at 94 % size; reduced motion leaves the opacity
// alone to change.
Inhaltsstand IslandBuehne::eingang() const {
    return {wechsel_, reduziert_ ? 0 : 6 * (1 - wechsel_), reduziert_ ? 1 : 0.94 + 0.06 * wechsel_};
}

// Only the opacity moves on; blur and scale stay as zeige() froze them.
Inhaltsstand IslandBuehne::ausgang() const {
    return {alterAusgang_.deckkraft * std::max(0.0, 1 - wechsel_ / ausgangEnde), alterAusgang_.unschaerfe,
            alterAusgang_.massstab};
}

} // namespace zorvik
