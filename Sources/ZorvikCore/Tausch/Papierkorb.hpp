#pragma once

// Where replaced originals go: the desktop's Trash, or a plain folder standing in for it.

#include "Zorvik.hpp"

#include <optional>

namespace zorvik {

class Papierkorb {
public:
    virtual ~Papierkorb() = default;

    // Moves the file into the Trash and returns the path it has there. Throws when the move fails.
    virtual Pfad wirf(const Pfad& datei) const = 0;

    // The folder `wirf` would move this file into; none when it cannot be told. Creates nothing.
    virtual std::optional<Pfad> ordner(const Pfad& fuer) const = 0;

    // Takes a file back out of the Trash to `nach` (never replacing anything there) and removes what the
    // Trash kept about it.
    virtual void holeZurueck(const Pfad& imPapierkorb, const Pfad& nach) const;

    // Lays a second name of the file into the Trash (a hard link, with what the Trash keeps about it) and
    // returns it; the file stays where it is. None where the file system keeps no second name there.
    virtual std::optional<Pfad> verlinke(const Pfad& datei) const;

    // Takes a name out of the Trash together with what the Trash keeps about it; the file lives on under
    // its other names.
    virtual void vergiss(const Pfad& imPapierkorb) const;
};

// The desktop's Trash in the freedesktop.org layout: $XDG_DATA_HOME/Trash for files
// on the home file system, $topdir/.Trash/$uid or $topdir/.Trash-$uid on others.
class SystemPapierkorb final : public Papierkorb {
public:
    Pfad wirf(const Pfad& datei) const override;
    std::optional<Pfad> ordner(const Pfad& fuer) const override;
    void holeZurueck(const Pfad& imPapierkorb, const Pfad& nach) const override;
    std::optional<Pfad> verlinke(const Pfad& datei) const override;
    void vergiss(const Pfad& imPapierkorb) const override;
};

// A plain folder standing in for the Trash; files get a fresh UUID and a hyphen before their name.
class OrdnerPapierkorb final : public Papierkorb {
public:
    explicit OrdnerPapierkorb(Pfad ordner) : ordner_(std::move(ordner)) {}

    Pfad wirf(const Pfad& datei) const override;
    std::optional<Pfad> ordner(const Pfad&) const override { return ordner_; }
    std::optional<Pfad> verlinke(const Pfad& datei) const override;
    const Pfad& ordner() const { return ordner_; }

private:
    Pfad ordner_;
};

} // namespace zorvik
