// Runs "schlafe" (argv[1]) through the encoder runner on a worker thread, waits until it wrote its
// process id into argv[2], then quits while the runner still waits for it.
#include "Werkzeug/Werkzeug.hpp"

#include <chrono>
#include <filesystem>
#include <thread>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 3)
        return 2;
    const zorvik::Pfad schlafe = argv[1];
    const QString pidDatei = QString::fromLocal8Bit(argv[2]);
    std::thread([&] {
        try {
            zorvik::Werkzeug::starte(schlafe, {"3600", pidDatei}, {0}, std::chrono::seconds(3600));
        } catch (...) {
        }
    }).detach();
    for (int i = 0; i < 3000 && !std::filesystem::exists(argv[2]); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::exit(0);
}
