/*
 * Declares a flat, read-only list model that offers each session entry both as separate roles and
 * as one whole value.
 */
#pragma once

// The session's shown entries (the newest 50) as a list model for views.

#include "Sitzung/Eintrag.hpp"

#include <QAbstractListModel>
#include <QPointer>

namespace zorvik {

class Sitzung;

class EintraegeModell : public QAbstractListModel {
    Q_OBJECT
public:
    enum Rolle { IdRolle = Qt::UserRole + 1, DateiRolle, ZeileRolle, EintragRolle };

    explicit EintraegeModell(Sitzung* sitzung, QObject* eltern = nullptr);

    int rowCount(const QModelIndex& eltern = {}) const override;
    QVariant data(const QModelIndex& index, int rolle = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Null when the row is out of range; the pointer leads into zeilen_, so it must not be kept
    // across a change of the list.
    const Eintrag* eintrag(int zeile) const;

private:
    void abgleichen();

    // Turns null by itself when the session is destroyed.
    QPointer<Sitzung> sitzung_;
    QList<Eintrag> zeilen_;
};

} // namespace zorvik

Q_DECLARE_METATYPE(zorvik::Eintrag)
