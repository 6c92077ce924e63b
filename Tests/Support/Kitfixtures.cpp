#include "Kitfixtures.hpp"

#include <QFile>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>

#include <stdexcept>

namespace zorvik::test {

Pfad schreibeBild(const Pfad& pfad, int breite, int hoehe, QColor farbe) {
    QImage bild(breite, hoehe, QImage::Format_RGB32);
    QPainter maler(&bild);
    QLinearGradient verlauf(0, 0, breite, hoehe);
    verlauf.setColorAt(0, farbe.lighter(150));
    verlauf.setColorAt(1, farbe.darker(160));
    maler.fillRect(bild.rect(), verlauf);
    maler.setBrush(QColor(255, 200, 60));
    maler.setPen(Qt::NoPen);
    maler.drawEllipse(QPointF(breite * 0.68, hoehe * 0.38), hoehe * 0.18, hoehe * 0.18);
    maler.end();
    if (!bild.save(QString::fromStdString(pfad.string())))
        throw std::runtime_error("Bild nicht geschrieben: " + pfad.string());
    return pfad;
}

Pfad schreibeVideo(const Pfad& pfad) {
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                  QStringLiteral("lavfi"), QStringLiteral("-i"),
                  QStringLiteral("testsrc2=size=320x180:rate=25:duration=1"), QStringLiteral("-c:v"),
                  QStringLiteral("libx264"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
                  QString::fromStdString(pfad.string())});
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0)
        throw std::runtime_error("ffmpeg: " + ffmpeg.readAllStandardError().toStdString());
    return pfad;
}

Pfad schreibePDF(const Pfad& pfad) {
    QPdfWriter schreiber(QString::fromStdString(pfad.string()));
    schreiber.setPageSize(QPageSize(QPageSize::A4));
    schreiber.setResolution(72);
    QPainter maler(&schreiber);
    maler.fillRect(QRect(0, 0, 595, 160), QColor(0xE8, 0x91, 0x2F));
    maler.setPen(Qt::black);
    QFont schrift = maler.font();
    schrift.setPixelSize(28);
    maler.setFont(schrift);
    maler.drawText(QRect(40, 200, 500, 60), Qt::AlignLeft, QStringLiteral("Quartalsbericht"));
    for (int i = 0; i < 12; ++i)
        maler.fillRect(QRect(40, 280 + i * 30, 480 - (i % 3) * 60, 10), QColor(0x90, 0x90, 0x98));
    maler.end();
    return pfad;
}

Pfad schreibeMuell(const Pfad& pfad) {
    QFile datei(QString::fromStdString(pfad.string()));
    if (!datei.open(QIODevice::WriteOnly))
        throw std::runtime_error("nicht schreibbar: " + pfad.string());
    QByteArray muell;
    for (int i = 0; i < 4096; ++i)
        muell.append(char((i * 131 + 7) % 251));
    datei.write(muell);
    return pfad;
}

} // namespace zorvik::test
