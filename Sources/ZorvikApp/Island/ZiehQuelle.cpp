#include "Island/ZiehQuelle.hpp"

#include "Tausch/Dateien.hpp"
#include "Tausch/Ersatzordner.hpp"
#include "Island/IslandWurzel.hpp"
#include "Kit/Vorschau.hpp"

#include <QApplication>
#include <QDrag>
#include <QLoggingCategory>
#include <QMimeData>
#include <QMouseEvent>
#include <QPixmap>
#include <QUrl>
#include <QUuid>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

Q_DECLARE_LOGGING_CATEGORY(islandProtokoll)

namespace zorvik {

namespace PNGVersprechen {

Pfad schreibe(const QByteArray& daten, const QString& name) {
    const Pfad wurzel = legeCacheOrdner() / "ziehen";
    // One drag at a time leaves the app: whatever an earlier drag wrote has been taken by now.
    std::error_code egal;
    std::filesystem::remove_all(wurzel, egal);
    std::filesystem::create_directories(wurzel);
    const Pfad ordner = wurzel / QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    if (::mkdir(ordner.c_str(), 0700) != 0)
        wirfPosix(errno, pfadText(ordner).toStdString());
    std::string dateiname = Pfad(name.toStdString()).filename().string();
    if (dateiname.empty() || dateiname == "." || dateiname == "..")
        dateiname = "Bild.png";
    const Pfad datei = ordner / dateiname;
    const int fd = ::open(datei.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        wirfPosix(errno, pfadText(datei).toStdString());
    try {
        schreibeAlles(fd, std::string_view(daten.constData(), std::size_t(daten.size())), datei);
    } catch (...) {
        ::close(fd);
        throw;
    }
    if (::close(fd) != 0)
        wirfPosix(errno, pfadText(datei).toStdString());
    return datei;
}

} // namespace PNGVersprechen

QMimeData* ziehDaten(const Ziehgut& gut) {
    auto* daten = new QMimeData;
    if (const auto* datei = std::get_if<ziehgut::Datei>(&gut)) {
        daten->setUrls({QUrl::fromLocalFile(pfadText(datei->datei))});
        return daten;
    }
    const auto& png = std::get<ziehgut::Png>(gut);
    daten->setData(QStringLiteral("image/png"), png.daten);
    try {
        daten->setUrls({QUrl::fromLocalFile(pfadText(PNGVersprechen::schreibe(png.daten, png.name)))});
    } catch (const std::exception&) {
        // No room for the file: receivers that take pictures still get the bytes.
    }
    return daten;
}

ZiehAnsicht::ZiehAnsicht(Ziehgut gut, std::optional<Pfad> vorschau, QWidget* eltern)
    : QWidget(eltern), gut_(std::move(gut)), vorschau_(std::move(vorschau)) {
    setCursor(Qt::OpenHandCursor);
}

void ZiehAnsicht::mousePressEvent(QMouseEvent* ereignis) {
    // The press is taken here, so a drag never counts as a click on the overlay.
    ereignis->accept();
    if (ereignis->button() == Qt::LeftButton)
        druck_ = ereignis->position().toPoint();
}

void ZiehAnsicht::mouseReleaseEvent(QMouseEvent* ereignis) {
    ereignis->accept();
    druck_.reset();
}

void ZiehAnsicht::mouseMoveEvent(QMouseEvent* ereignis) {
    ereignis->accept();
    if (!druck_ || !(ereignis->buttons() & Qt::LeftButton))
        return;
    if ((ereignis->position().toPoint() - *druck_).manhattanLength() < QApplication::startDragDistance())
        return;
    druck_.reset();
    ziehe();
}

IslandBuehne* ZiehAnsicht::buehne() const {
    for (QWidget* w = parentWidget(); w; w = w->parentWidget())
        if (auto* wurzel = qobject_cast<IslandWurzel*>(w))
            return &wurzel->buehne();
    return nullptr;
}

void ZiehAnsicht::ziehe() {
    if (zieht_)
        return;
    zieht_ = true;
    QPointer<ZiehAnsicht> selbst(this);
    QPointer<IslandBuehne> buehne(this->buehne());

    // Owned by the window, which outlives any content the overlay shows while the drag runs.
    auto* zug = new QDrag(window());
    zug->setMimeData(ziehDaten(gut_));
    const std::optional<QImage> bild = vorschau_ ? Vorschaubilder::gespeichert(*vorschau_) : std::nullopt;
    QPixmap bildchen;
    if (bild && !bild->isNull()) {
        bildchen = QPixmap::fromImage(*bild);
        const qreal skala = devicePixelRatioF();
        bildchen =
            bildchen.scaled(QSize(width(), height()) * skala, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        bildchen.setDevicePixelRatio(skala);
    } else {
        bildchen = QPixmap(size());
        bildchen.fill(Qt::transparent);
    }
    zug->setPixmap(bildchen);
    zug->setHotSpot(QPoint(width() / 2, height() / 2));

    qCDebug(islandProtokoll).noquote() << "Gezogen:" << zug->mimeData()->urls();
    if (buehne)
        buehne->beiZiehen(true);
    // Runs its own event loop until the drag ends; the overlay may rebuild its content meanwhile.
    // The platform keeps the drag object until the receiver has fetched the data: it is not deleted here.
    const Qt::DropAction ergebnis = zug->exec(Qt::CopyAction, Qt::CopyAction);
    qCDebug(islandProtokoll) << "Ziehen beendet:" << ergebnis;
    if (selbst)
        selbst->zieht_ = false;
    if (buehne)
        buehne->beiZiehen(false);
}

} // namespace zorvik
