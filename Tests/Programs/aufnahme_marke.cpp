// A marker for the timing of recordings: a window and a tone from one process, switched at one moment.
//
//   aufnahme_marke X Y
//       Opens a 200 × 150 window titled "Marke" at X, Y: its left half changes its grey every frame, its
//       right half is black. A 1 kHz tone plays into the sound server's default output. It prints
//       "bereit" once the tone plays and the window is shown. The line "aus" on its input stops the tone;
//       the right half turns white at the moment the last sound leaves the output (after the stream's
//       latency), and it prints "gekippt".
//
//   aufnahme_marke X Y blitz
//       The same window, but the sound is a quiet 440 Hz hum with a loud 1 kHz beep of 0.1 s at the start
//       of every second, played with the server's default (long) buffer, and the right half flashes white
//       exactly while a beep leaves the output. In a recording the first flash and the first beep lie
//       together, and the sound is never silent.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPainter>
#include <QRasterWindow>
#include <QSocketNotifier>
#include <QTimer>

#include <pulse/pulseaudio.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int rate = 48000;
constexpr long long piepRaster = rate;     // a beep at the start of every second
constexpr long long piepLaenge = rate / 10; // of 0.1 s

bool piept(long long probe) {
    return probe >= 0 && probe % piepRaster < piepLaenge;
}

struct Ton {
    pa_threaded_mainloop* schleife = nullptr;
    pa_context* verbindung = nullptr;
    pa_stream* strom = nullptr;
    std::atomic<bool> an{true};
    std::atomic<bool> laeuft{false};
    bool blitz = false;
    long long probe = 0;

    static void schreibe(pa_stream* s, size_t laenge, void* daten) {
        auto* ton = static_cast<Ton*>(daten);
        std::vector<float> puffer(laenge / sizeof(float));
        for (size_t i = 0; i + 1 < puffer.size(); i += 2) {
            const double t = double(ton->probe) / rate;
            float wert =
                ton->an ? 0.5f * float(std::sin(2 * M_PI * 1000.0 * t)) : 0.0f;
            if (ton->blitz)
                wert = 0.05f * float(std::sin(2 * M_PI * 440.0 * t)) +
                       (piept(ton->probe) ? 0.5f * float(std::sin(2 * M_PI * 1000.0 * t)) : 0.0f);
            puffer[i] = puffer[i + 1] = wert;
            ++ton->probe;
        }
        pa_stream_write(s, puffer.data(), puffer.size() * sizeof(float), nullptr, 0, PA_SEEK_RELATIVE);
        ton->laeuft = true;
    }

    static void zustand(pa_context* c, void* daten) {
        auto* ton = static_cast<Ton*>(daten);
        if (pa_context_get_state(c) != PA_CONTEXT_READY)
            return;
        pa_sample_spec art{PA_SAMPLE_FLOAT32LE, rate, 2};
        ton->strom = pa_stream_new(c, "Marke", &art, nullptr);
        pa_stream_set_write_callback(ton->strom, &schreibe, ton);
        // A short buffer: what was written plays within a few milliseconds.
        pa_buffer_attr puffer{};
        puffer.maxlength = uint32_t(-1);
        puffer.tlength = uint32_t(pa_usec_to_bytes(10000, &art));
        puffer.prebuf = uint32_t(-1);
        puffer.minreq = uint32_t(-1);
        puffer.fragsize = uint32_t(-1);
        // The beeps play as a music player plays them, with the server's long default buffer: an output
        // that runs that far ahead gives a recording that starts now nothing of what it plays until then.
        pa_stream_connect_playback(ton->strom, nullptr, ton->blitz ? nullptr : &puffer,
                                   pa_stream_flags_t((ton->blitz ? 0 : PA_STREAM_ADJUST_LATENCY) |
                                                     PA_STREAM_INTERPOLATE_TIMING |
                                                     PA_STREAM_AUTO_TIMING_UPDATE),
                                   nullptr, nullptr);
    }

    bool starte() {
        schleife = pa_threaded_mainloop_new();
        verbindung = pa_context_new(pa_threaded_mainloop_get_api(schleife), "Marke");
        pa_context_set_state_callback(verbindung, &zustand, this);
        if (pa_context_connect(verbindung, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0)
            return false;
        return pa_threaded_mainloop_start(schleife) >= 0;
    }

    // Stops the tone; how long until the last of it has left the output, in microseconds.
    long long stoppe() {
        pa_threaded_mainloop_lock(schleife);
        an = false;
        pa_usec_t verzug = 0;
        int negativ = 0;
        if (pa_stream_get_latency(strom, &verzug, &negativ) < 0 || negativ)
            verzug = 0;
        pa_threaded_mainloop_unlock(schleife);
        return (long long)verzug;
    }

    // The sample leaving the output now (-1 before the stream knows).
    long long hoerbar() {
        pa_threaded_mainloop_lock(schleife);
        pa_usec_t zeit = 0;
        const bool da = strom && pa_stream_get_time(strom, &zeit) >= 0;
        pa_threaded_mainloop_unlock(schleife);
        return da ? (long long)(zeit * rate / 1000000) : -1;
    }
};

class Marke final : public QRasterWindow {
public:
    bool weiss = false;
    Ton* blitzTon = nullptr;
    QElapsedTimer uhr;

    Marke() {
        uhr.start();
        auto* takt = new QTimer(this);
        takt->setTimerType(Qt::PreciseTimer);
        connect(takt, &QTimer::timeout, this, [this] {
            if (blitzTon)
                weiss = piept(blitzTon->hoerbar());
            update();
        });
        takt->start(5);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter maler(this);
        const int grau = int((uhr.elapsed() / 5) % 200) + 20;
        maler.fillRect(0, 0, 100, 150, QColor(grau, grau, grau));
        maler.fillRect(100, 0, 100, 150, weiss ? Qt::white : Qt::black);
    }
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 3 && !(argc == 4 && std::string(argv[3]) == "blitz"))
        return 2;
    QGuiApplication app(argc, argv);
    Ton ton;
    ton.blitz = argc == 4;
    if (!ton.starte())
        return 1;
    Marke fenster;
    if (ton.blitz)
        fenster.blitzTon = &ton;
    fenster.setTitle(QStringLiteral("Marke"));
    fenster.setGeometry(std::atoi(argv[1]), std::atoi(argv[2]), 200, 150);
    fenster.setMinimumSize(QSize(200, 150));
    fenster.setMaximumSize(QSize(200, 150));
    fenster.show();

    auto* bereit = new QTimer(&app);
    QObject::connect(bereit, &QTimer::timeout, &app, [&] {
        if (ton.laeuft && fenster.isExposed()) {
            bereit->stop();
            std::printf("bereit\n");
            std::fflush(stdout);
        }
    });
    bereit->start(20);

    QSocketNotifier eingabe(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&eingabe, &QSocketNotifier::activated, &app, [&] {
        char zeile[64];
        const ssize_t n = ::read(STDIN_FILENO, zeile, sizeof zeile - 1);
        if (n <= 0) {
            eingabe.setEnabled(false);
            return;
        }
        if (std::string(zeile, size_t(n)).find("aus") == std::string::npos)
            return;
        const long long verzug = ton.stoppe();
        QTimer::singleShot(int(verzug / 1000), Qt::PreciseTimer, &fenster, [&] {
            fenster.weiss = true;
            fenster.update();
            std::printf("gekippt\n");
            std::fflush(stdout);
        });
    });
    return app.exec();
}
