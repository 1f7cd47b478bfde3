#pragma once
// The maker's web site as the update check sees it: "/clarvel-version.txt" served on 127.0.0.1 with a
// chosen status and body, and the deployment's update host pointing at it while it lives.
#include "shell/UClarvelVersion.h"
#include "store/Deploiement.h"

#include <httplib.h>

#include <QString>
#include <atomic>
#include <string>
#include <thread>

class SiteEditeur {
public:
    explicit SiteEditeur(std::string c = {}) : corps(std::move(c))
    {
        svr.Get("/clarvel-version.txt", [this](const httplib::Request& req, httplib::Response& res) {
            ++requetes;
            controle = req.get_param_value("controle");
            res.status = status;
            res.set_content(corps, "text/plain; charset=utf-8");
        });
        port = svr.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { svr.listen_after_bind(); });
        while (!svr.is_running()) std::this_thread::yield();
        TDeploiement d;
        d.Version.Hote = QStringLiteral("http://127.0.0.1:%1").arg(port);
        DefinirDeploiement(d);
    }
    ~SiteEditeur()
    {
        svr.stop();
        thread.join();
        DefinirDeploiement(TDeploiement());
        TClarvelVersion::DefinirDialogue({});
    }
    SiteEditeur(const SiteEditeur&) = delete;
    SiteEditeur& operator=(const SiteEditeur&) = delete;

    httplib::Server svr;
    std::thread thread;
    int port = 0;
    int status = 200;
    std::string corps;
    std::string controle;
    std::atomic<int> requetes{0};
};
