// A drag source that misbehaves, for the desktop tests: it takes the drag-and-drop selection as a drag
// source does, then answers requests for its files late or never.
//   ziehzauderer VERZUG_MS DATEI...   VERZUG_MS below 0: never answers; "ablehnen": refuses every request
// Prints "bereit" once connected; each line "nimm" on its input takes the selection anew and prints
// "genommen"; each answer sent prints "geantwortet".
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <poll.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Uhr = std::chrono::steady_clock;

void sage(const char* text) {
    std::printf("%s\n", text);
    std::fflush(stdout);
}

std::string uriVon(const char* pfad) {
    static const char* frei = "-_.~/";
    std::string uri = "file://";
    for (const unsigned char c : std::string(pfad)) {
        if (std::isalnum(c) || std::string(frei).find(char(c)) != std::string::npos) {
            uri += char(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            uri += hex;
        }
    }
    return uri;
}

struct Offen {
    XSelectionRequestEvent anfrage;
    Uhr::time_point wann;
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 3)
        return 2;
    const bool ablehnen = std::string(argv[1]) == "ablehnen";
    const int verzug = ablehnen ? 0 : std::atoi(argv[1]);
    std::string liste;
    for (int i = 2; i < argc; ++i)
        liste += uriVon(argv[i]) + "\r\n";

    Display* anzeige = XOpenDisplay(nullptr);
    if (!anzeige)
        return 1;
    const Atom auswahl = XInternAtom(anzeige, "XdndSelection", False);
    const Atom uriListe = XInternAtom(anzeige, "text/uri-list", False);
    const Window fenster =
        XCreateSimpleWindow(anzeige, DefaultRootWindow(anzeige), -10, -10, 1, 1, 0, 0, 0);
    XSync(anzeige, False);
    sage("bereit");

    std::vector<Offen> offen;
    std::string eingabe;
    for (;;) {
        while (XPending(anzeige)) {
            XEvent e;
            XNextEvent(anzeige, &e);
            if (e.type == SelectionRequest && verzug >= 0)
                offen.push_back({e.xselectionrequest, Uhr::now() + std::chrono::milliseconds(verzug)});
        }
        for (auto it = offen.begin(); it != offen.end();) {
            if (Uhr::now() < it->wann) {
                ++it;
                continue;
            }
            const XSelectionRequestEvent& a = it->anfrage;
            XEvent antwort{};
            antwort.xselection.type = SelectionNotify;
            antwort.xselection.requestor = a.requestor;
            antwort.xselection.selection = a.selection;
            antwort.xselection.target = a.target;
            antwort.xselection.time = a.time;
            antwort.xselection.property = None;
            if (!ablehnen && a.target == uriListe && a.property != None) {
                XChangeProperty(anzeige, a.requestor, a.property, uriListe, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(liste.data()), int(liste.size()));
                antwort.xselection.property = a.property;
            }
            XSendEvent(anzeige, a.requestor, False, 0, &antwort);
            XFlush(anzeige);
            sage("geantwortet");
            it = offen.erase(it);
        }
        pollfd fds[2] = {{ConnectionNumber(anzeige), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        if (poll(fds, 2, 20) < 0)
            return 1;
        if (fds[1].revents & (POLLIN | POLLHUP)) {
            char puffer[256];
            const ssize_t n = read(STDIN_FILENO, puffer, sizeof puffer);
            if (n <= 0)
                return 0;
            eingabe.append(puffer, std::size_t(n));
            for (std::size_t ende; (ende = eingabe.find('\n')) != std::string::npos;) {
                const std::string zeile = eingabe.substr(0, ende);
                eingabe.erase(0, ende + 1);
                if (zeile == "nimm") {
                    XSetSelectionOwner(anzeige, auswahl, fenster, CurrentTime);
                    XSync(anzeige, False);
                    sage("genommen");
                }
            }
        }
    }
}
