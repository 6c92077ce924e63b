#include "Shell/Beenden.hpp"

#include <QApplication>
#include <QPointer>
#include <QWidget>

namespace zorvik {

void beendeApp(int code) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [code] {
            // A window's close handling may open or close others: the list is taken first, guarded.
            QList<QPointer<QWidget>> fenster;
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->isVisible())
                    fenster << w;
            for (const QPointer<QWidget>& w : fenster)
                if (w)
                    w->close();
            QCoreApplication::exit(code);
        },
        Qt::QueuedConnection);
}

} // namespace zorvik
