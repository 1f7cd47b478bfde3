// The Bridge stand-in as a program of its own, for end-to-end runs of the silent commands.
//
//   fake_bridge [--port N] [--client-id ID] [--client-secret SECRET] [--data FILE] [--tls]
//               [--seconds N] [--no-stdin] [--log FILE] [--fail-page PATH:N]
//               [--generate-accounts K --generate-transactions N]
//
// --port 0 (the default) takes a free port. Once serving, the program prints "PORT=N" (and, with
// --tls, "CA=path" of the CA file to trust first) on standard output and flushes it. It serves
// until it is sent SIGTERM or SIGINT, until its standard input reaches end of file (unless
// --no-stdin), or until --seconds have passed (default 300, at most 3600). --data loads the
// users, providers, items, accounts and transactions to serve (see FakeBridge::loadData).
// --log writes one line per request received ("METHOD target status") when it ends.
// --fail-page answers page N of the list at PATH with a 500 error, every time (may be repeated).
// --generate-accounts / --generate-transactions add K checking accounts (ids 700001..., IBANs
// FR76...) under the first item of the data, and N transactions spread evenly over them.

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
#include <utility>
#include <vector>

namespace {

std::atomic<bool> g_quit{false};

void onSignal(int) { g_quit = true; }

int usage(const std::string& why)
{
    std::cerr << "fake_bridge: " << why << "\n"
              << "usage: fake_bridge [--port N] [--client-id ID] [--client-secret SECRET] [--data FILE] [--tls]\n"
              << "                   [--seconds N] [--no-stdin] [--log FILE] [--fail-page PATH:N]\n"
              << "                   [--generate-accounts K --generate-transactions N]\n";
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
    std::vector<std::pair<std::string, int>> failPages;
    int genAccounts = 0;
    int genTransactions = 0;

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
        } else if (a == "--fail-page") {
            int page = 0;
            if (!value(v) || v.find(':') == std::string::npos || !toInt(v.substr(v.rfind(':') + 1), page) || page < 1)
                return usage("--fail-page needs PATH:N");
            failPages.emplace_back(v.substr(0, v.rfind(':')), page);
        } else if (a == "--generate-accounts") {
            if (!value(v) || !toInt(v, genAccounts) || genAccounts < 1)
                return usage("--generate-accounts needs a positive number");
        } else if (a == "--generate-transactions") {
            if (!value(v) || !toInt(v, genTransactions) || genTransactions < 0)
                return usage("--generate-transactions needs a number");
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

    for (const auto& [path, page] : failPages)
        bridge.script(path, FakeBridge::Answer::error(500, "server_error", "Scripted page failure"),
                      FakeBridge::When::onPage(page));
    if (genAccounts > 0) {
        std::string itemId = "9001", providerId = "574";
        // The first item of the data, when there is one, owns the generated accounts.
        if (!dataFile.empty()) {
            std::ifstream in(dataFile, std::ios::binary);
            std::ostringstream text;
            text << in.rdbuf();
            const std::string t = text.str();
            const auto items = t.find("\"items\"");
            if (items != std::string::npos) {
                auto field = [&](const std::string& name) {
                    const auto k = t.find("\"" + name + "\"", items);
                    if (k == std::string::npos) return std::string();
                    auto b = t.find_first_of("0123456789", t.find(':', k));
                    auto e = t.find_first_not_of("0123456789", b);
                    return t.substr(b, e - b);
                };
                if (!field("id").empty()) itemId = field("id");
                if (!field("provider_id").empty()) providerId = field("provider_id");
            }
        }
        for (int a = 0; a < genAccounts; ++a) {
            char iban[40];
            std::snprintf(iban, sizeof iban, "FR7630001007%015d", 700001 + a);
            bridge.addAccount({.id = std::to_string(700001 + a), .itemId = itemId,
                               .name = "Compte " + std::to_string(a + 1), .iban = iban, .providerId = providerId,
                               .balance = "1000.00"});
        }
        for (int i = 0; i < genTransactions; ++i) {
            const int a = i % genAccounts;
            const int day = 1 + (i / genAccounts) % 28;
            const int month = 1 + (i / (genAccounts * 28)) % 12;
            char date[16], updated[40], amount[32];
            std::snprintf(date, sizeof date, "2025-%02d-%02d", month, day);
            std::snprintf(updated, sizeof updated, "2025-%02d-%02dT10:%02d:%02d.000Z", month, day, (i / 60) % 60, i % 60);
            std::snprintf(amount, sizeof amount, "%s%d.%02d", i % 3 == 0 ? "" : "-", 1 + i % 997, i % 100);
            bridge.addTransaction({.id = std::to_string(38000000000000LL + i), .accountId = std::to_string(700001 + a),
                                   .amount = amount, .cleanDescription = "OPERATION " + std::to_string(i),
                                   .date = date, .updatedAt = updated});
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
