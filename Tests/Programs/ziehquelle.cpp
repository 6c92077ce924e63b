// A drag source for the desktop tests: a window titled "Ziehquelle" that starts a drag of the files
// named on its command line as soon as it is pressed, as a file manager does. Prints "bereit" once
// shown, "zieht" when the drag starts and "fertig" when it ends.
#include <QDrag>
#include <QGuiApplication>
#include <QMimeData>
#include <QPainter>
#include <QRasterWindow>
#include <QUrl>

#include <cstdio>

namespace {

void melde(const char* text) {
    std::printf("%s\n", text);
    std::fflush(stdout);
}

class Quelle : public QRasterWindow {
public:
    explicit Quelle(QList<QUrl> urls) : urls_(std::move(urls)) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter maler(this);
        maler.fillRect(QRect(QPoint(0, 0), size()), QColor(0x30, 0x90, 0xD0));
    }
    void exposeEvent(QExposeEvent* ereignis) override {
        QRasterWindow::exposeEvent(ereignis);
        if (isExposed() && !gemeldet_) {
            gemeldet_ = true;
            melde("bereit");
        }
    }
    void mousePressEvent(QMouseEvent*) override {
        auto* zug = new QDrag(this);
        auto* daten = new QMimeData;
        daten->setUrls(urls_);
        zug->setMimeData(daten);
        melde("zieht");
        zug->exec(Qt::CopyAction);
        melde("fertig");
    }

private:
    QList<QUrl> urls_;
    bool gemeldet_ = false;
};

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    QList<QUrl> urls;
    for (int i = 1; i < argc; ++i)
        urls << QUrl::fromLocalFile(QString::fromLocal8Bit(argv[i]));
    Quelle quelle(urls);
    quelle.setTitle(QStringLiteral("Ziehquelle"));
    quelle.setGeometry(200, 200, 240, 160);
    quelle.show();
    return QGuiApplication::exec();
}
