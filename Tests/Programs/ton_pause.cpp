// A player that pauses and plays on as media players do: it keeps its stream and corks it.
//
//   ton_pause KEY=VALUE...
//       Plays a sine (mono, 16 bit, 22050 Hz) on one stream with these properties. Prints "strom N" once
//       the stream plays (N its sink input index). A line "pause" on standard input corks the stream, a
//       line "weiter" uncorks it; each answers "ok" once the server has done it. Ends with its input.

#include <pulse/pulseaudio.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

constexpr int rate = 22050;

struct Spieler {
    pa_mainloop* schleife = nullptr;
    pa_context* kontext = nullptr;
    pa_stream* strom = nullptr;
    pa_proplist* eigenschaften = nullptr;
    long long probe = 0;
    std::string zeile;
};

void schreibe(pa_stream* s, size_t anzahl, void* daten) {
    auto* sp = static_cast<Spieler*>(daten);
    void* puffer = nullptr;
    if (pa_stream_begin_write(s, &puffer, &anzahl) < 0 || !puffer)
        return;
    auto* werte = static_cast<std::int16_t*>(puffer);
    for (size_t i = 0; i < anzahl / 2; ++i, ++sp->probe)
        werte[i] = std::int16_t(16384 * std::sin(2 * M_PI * 440 * double(sp->probe) / rate));
    pa_stream_write(s, puffer, anzahl / 2 * 2, nullptr, 0, PA_SEEK_RELATIVE);
}

void bereit(pa_stream* s, void*) {
    if (pa_stream_get_state(s) == PA_STREAM_READY) {
        std::printf("strom %u\n", pa_stream_get_index(s));
        std::fflush(stdout);
    }
}

void geantwortet(pa_stream*, int, void*) {
    std::printf("ok\n");
    std::fflush(stdout);
}

void kontextZustand(pa_context* k, void* daten) {
    auto* sp = static_cast<Spieler*>(daten);
    const auto zustand = pa_context_get_state(k);
    if (zustand == PA_CONTEXT_FAILED || zustand == PA_CONTEXT_TERMINATED) {
        pa_mainloop_quit(sp->schleife, 1);
        return;
    }
    if (zustand != PA_CONTEXT_READY || sp->strom)
        return;
    const pa_sample_spec art{PA_SAMPLE_S16LE, rate, 1};
    sp->strom = pa_stream_new_with_proplist(k, "sinus", &art, nullptr, sp->eigenschaften);
    pa_stream_set_state_callback(sp->strom, &bereit, sp);
    pa_stream_set_write_callback(sp->strom, &schreibe, sp);
    pa_stream_connect_playback(sp->strom, nullptr, nullptr, PA_STREAM_NOFLAGS, nullptr, nullptr);
}

void eingabe(pa_mainloop_api*, pa_io_event*, int fd, pa_io_event_flags_t, void* daten) {
    auto* sp = static_cast<Spieler*>(daten);
    char puffer[256];
    const ssize_t n = ::read(fd, puffer, sizeof puffer);
    if (n <= 0) {
        pa_mainloop_quit(sp->schleife, 0);
        return;
    }
    sp->zeile.append(puffer, size_t(n));
    for (size_t ende; (ende = sp->zeile.find('\n')) != std::string::npos;) {
        const std::string befehl = sp->zeile.substr(0, ende);
        sp->zeile.erase(0, ende + 1);
        if (sp->strom && (befehl == "pause" || befehl == "weiter"))
            if (pa_operation* op = pa_stream_cork(sp->strom, befehl == "pause", &geantwortet, sp))
                pa_operation_unref(op);
    }
}

} // namespace

int main(int argc, char** argv) {
    Spieler sp;
    sp.eigenschaften = pa_proplist_new();
    for (int i = 1; i < argc; ++i)
        if (pa_proplist_setp(sp.eigenschaften, argv[i]) < 0)
            return 2;
    sp.schleife = pa_mainloop_new();
    pa_mainloop_api* api = pa_mainloop_get_api(sp.schleife);
    sp.kontext = pa_context_new_with_proplist(api, "ton_pause", sp.eigenschaften);
    pa_context_set_state_callback(sp.kontext, &kontextZustand, &sp);
    if (pa_context_connect(sp.kontext, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0)
        return 1;
    api->io_new(api, STDIN_FILENO, PA_IO_EVENT_INPUT, &eingabe, &sp);
    int ergebnis = 0;
    pa_mainloop_run(sp.schleife, &ergebnis);
    if (sp.strom) {
        pa_stream_disconnect(sp.strom);
        pa_stream_unref(sp.strom);
    }
    pa_context_disconnect(sp.kontext);
    pa_context_unref(sp.kontext);
    pa_mainloop_free(sp.schleife);
    pa_proplist_free(sp.eigenschaften);
    return ergebnis;
}
