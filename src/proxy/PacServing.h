#pragma once

#include <QByteArray>
#include <QtPlugin>

#include <functional>
#include <memory>
#include <string>

// The PAC server as the PAC-server module (velto_pacserver, cpp-httplib)
// offers it; loaded when a PAC server is first started (ProxyConfHelper).

// A running PAC server; deleting it stops the server and waits for its thread.
class PacServerRun
{
public:
    virtual ~PacServerRun() = default;
};

class PacServing
{
public:
    virtual ~PacServing() = default;
    // Serves an immutable snapshot from a thread of its own on host:port: a
    // GET of exactly path answers the snapshot, any other path 404, a request
    // whose Host header hostAccepted refuses 403. Null when it cannot listen.
    virtual std::unique_ptr<PacServerRun> serve(const QByteArray &snapshot, const std::string &path,
                                                std::function<bool(const std::string &)> hostAccepted,
                                                const std::string &host, int port) = 0;
};

#define VeltoPacServing_iid "org.velto.PacServing/1"
Q_DECLARE_INTERFACE(PacServing, VeltoPacServing_iid)
