#pragma once

// Whether the desktop has a tray that can show the icon: an XEmbed system tray (the owner of the screen's
// "_NET_SYSTEM_TRAY_S<n>" selection) or a StatusNotifierWatcher with a registered host. Qt fixes the tray
// protocol when the first tray icon is made, once per process: the icon is made only once a host is
// there, so that a panel that comes up after the app gets the protocol it speaks.

#include <QObject>
#include <QTimer>

#include <functional>

namespace zorvik {

class Leistenwirt final : public QObject {
    Q_OBJECT
public:
    enum class Art { keiner, xembed, statusNotifier };

    explicit Leistenwirt(QObject* eltern = nullptr);

    // Starts looking (once a second) until a host shows up; `gefunden` is called once then.
    void suche(std::function<void(Art)> gefunden);
    Art art() const { return art_; }

private:
    void pruefe();
    void melde(Art art);

    QTimer takt_;
    Art art_ = Art::keiner;
    bool fragt_ = false;
    std::function<void(Art)> gefunden_;
};

} // namespace zorvik
