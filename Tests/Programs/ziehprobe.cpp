// Another program on the test desktop that drags files or takes them.
//   ziehprobe quelle X Y DATEI...  a 200 × 200 window at X, Y; pressing on it and moving drags the files
//                                  (text/uri-list); prints "ende <action>" when the drag is over
//   ziehprobe ziel X Y             a 300 × 300 window at X, Y that takes drops; prints "url <url>" for each
//                                  dropped URL and "png <bytes>" when image/png came along, after "fallen"
//                                  and the offered types
// Both print "bereit" once the window is on screen.
#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <cstdio>

namespace {

void sage(const QByteArray& zeile) {
    std::fputs(zeile.constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

class Fenster : public QWidget {
public:
    Fenster(int x, int y, int seite, QColor farbe) : farbe_(farbe) {
        setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
        setGeometry(x, y, seite, seite);
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), farbe_); }
    void showEvent(QShowEvent*) override {
        QTimer::singleShot(200, [] { sage("bereit"); });
    }

private:
    QColor farbe_;
};

class Quelle final : public Fenster {
public:
    Quelle(int x, int y, QList<QUrl> urls)
        : Fenster(x, y, 200, QColor(0xE0, 0x80, 0x20)), urls_(std::move(urls)) {}

protected:
    void mousePressEvent(QMouseEvent* e) override { gedrueckt_ = e->button() == Qt::LeftButton; }
    void mouseMoveEvent(QMouseEvent*) override {
        if (!gedrueckt_)
            return;
        gedrueckt_ = false;
        auto* zug = new QDrag(this);
        auto* daten = new QMimeData;
        daten->setUrls(urls_);
        zug->setMimeData(daten);
        const Qt::DropAction ergebnis = zug->exec(Qt::CopyAction);
        sage("ende " + QByteArray::number(int(ergebnis)));
    }

private:
    QList<QUrl> urls_;
    bool gedrueckt_ = false;
};

class Ziel final : public Fenster {
public:
    Ziel(int x, int y) : Fenster(x, y, 300, QColor(0x20, 0xA0, 0x60)) { setAcceptDrops(true); }

protected:
    void dragEnterEvent(QDragEnterEvent* e) override { e->acceptProposedAction(); }
    void dragMoveEvent(QDragMoveEvent* e) override { e->acceptProposedAction(); }
    void dropEvent(QDropEvent* e) override {
        sage("fallen " + e->mimeData()->formats().join(u' ').toUtf8());
        for (const QUrl& url : e->mimeData()->urls())
            sage("url " + url.toEncoded());
        if (e->mimeData()->hasFormat(QStringLiteral("image/png")))
            sage("png " + QByteArray::number(e->mimeData()->data(QStringLiteral("image/png")).size()));
        e->acceptProposedAction();
    }
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList argumente = app.arguments();
    if (argumente.size() < 4)
        return 2;
    const int x = argumente[2].toInt();
    const int y = argumente[3].toInt();
    std::unique_ptr<QWidget> fenster;
    if (argumente[1] == QLatin1String("quelle")) {
        QList<QUrl> urls;
        for (qsizetype i = 4; i < argumente.size(); ++i)
            urls << QUrl::fromLocalFile(argumente[i]);
        fenster = std::make_unique<Quelle>(x, y, urls);
    } else if (argumente[1] == QLatin1String("ziel")) {
        fenster = std::make_unique<Ziel>(x, y);
    } else {
        return 2;
    }
    fenster->show();
    return app.exec();
}
