// The Bridge stand-in as a program of its own, for end-to-end runs of the silent commands.
//
//   fake_bridge [--port N] [--client-id ID] [--client-secret SECRET] [--data FILE] [--tls]
//               [--seconds N] [--no-stdin] [--log FILE]
//
// --port 0 (the default) takes a free port. Once serving, the program prints "PORT=N" (and, with
// --tls, "CA=path" of the CA file to trust first) on standard output and flushes it. It serves
// until it is sent SIGTERM or SIGINT, until its standard input reaches end of file (unless
// --no-stdin), or until --seconds have passed (default 300, at most 3600). --data loads the
// users, providers, items, accounts and transactions to serve (see FakeBridge::loadData).
// --log writes one line per request received ("METHOD target status") when it ends.

#include "support/FakeBridge.h"
#include "support/TestCerts.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

namespace {

std::atomic<bool> g_quit{false};

void onSignal(int) { g_quit = true; }

int usage(const std::string& why)
{
    std::cerr << "fake_bridge: " << why << "\n"
              << "usage: fake_bridge [--port N] [--client-id ID] [--client-secret SECRET] [--data FILE] [--tls]\n"
              << "                   [--seconds N] [--no-stdin] [--log FILE]\n";
    return 2;
}

bool toInt(const std::string& s, int& out)
{
    try {
        std::size_t used = 0;
        out = std::stoi(s, &used);
        return used == s.size();
    } catch (...) {
        return false;
    }
}

} // namespace

int main(int argc, char** argv)
{
    FakeBridge::Options opt;
    std::string dataFile, logFile;
    int seconds = 300;
    bool watchStdin = true;
    bool tls = false;

    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= argc)
                return false;
            out = argv[++i];
            return true;
        };
        std::string v;
        if (a == "--port") {
            if (!value(v) || !toInt(v, opt.port) || opt.port < 0 || opt.port > 65535)
                return usage("--port needs a number from 0 to 65535");
        } else if (a == "--client-id") {
            if (!value(opt.clientId))
                return usage("--client-id needs a value");
        } else if (a == "--client-secret") {
            if (!value(opt.clientSecret))
                return usage("--client-secret needs a value");
        } else if (a == "--data") {
            if (!value(dataFile))
                return usage("--data needs a file");
        } else if (a == "--seconds") {
            if (!value(v) || !toInt(v, seconds) || seconds < 1)
                return usage("--seconds needs a positive number");
            if (seconds > 3600)
                seconds = 3600;
        } else if (a == "--log") {
            if (!value(logFile))
                return usage("--log needs a file");
        } else if (a == "--no-stdin") {
            watchStdin = false;
        } else if (a == "--tls") {
            tls = true;
        } else {
            return usage("unknown argument " + a);
        }
    }

    std::unique_ptr<TestCerts> certs;
    try {
        if (tls) {
            certs = std::make_unique<TestCerts>();
            opt.tls = certs.get();
        }
    } catch (const std::exception& e) {
        std::cerr << "fake_bridge: " << e.what() << "\n";
        return 1;
    }

    FakeBridge bridge(opt);
    if (!dataFile.empty()) {
        std::ifstream in(dataFile, std::ios::binary);
        if (!in) {
            std::cerr << "fake_bridge: cannot read " << dataFile << "\n";
            return 1;
        }
        std::ostringstream text;
        text << in.rdbuf();
        std::string error;
        if (!bridge.loadData(text.str(), &error)) {
            std::cerr << "fake_bridge: " << dataFile << ": " << error << "\n";
            return 1;
        }
    }

    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);

    try {
        bridge.start();
    } catch (const std::exception& e) {
        std::cerr << "fake_bridge: " << e.what() << "\n";
        return 1;
    }
    if (certs)
        std::cout << "CA=" << certs->caFile() << "\n";
    std::cout << "PORT=" << bridge.port() << std::endl;

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!g_quit && std::chrono::steady_clock::now() < deadline) {
        if (!watchStdin) {
            ::usleep(200 * 1000);
            continue;
        }
        pollfd p{STDIN_FILENO, POLLIN, 0};
        const int r = ::poll(&p, 1, 200);
        if (r > 0) {
            char buf[256];
            const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN))
                break; // the parent closed our input: time to go
        } else if (r < 0 && errno != EINTR) {
            break;
        }
    }

    bridge.stop();
    if (!logFile.empty()) {
        std::ofstream out(logFile, std::ios::binary | std::ios::trunc);
        for (const FakeBridge::Request& r : bridge.requests())
            out << r.method << ' ' << r.target << ' ' << r.status << '\n';
    }
    return 0;
}
