// The PAC-server module: the PAC server on cpp-httplib behind PacServing.

#include <QObject>

#include <chrono>
#include <thread>

#include <httplib.h>

#include "PacServing.h"

namespace {

// One server, answering from its snapshot on its own thread.
class PacServer : public PacServerRun
{
public:
    PacServer(const QByteArray &snapshot, const std::string &path,
              std::function<bool(const std::string &)> hostAccepted)
        : m_snapshot(snapshot.toStdString()), m_path(path), m_hostAccepted(std::move(hostAccepted))
    {
        // The route matches every path (the library reads routes as regular
        // expressions); the handler compares the path as text.
        m_server.Get(".*", [this](const httplib::Request &request, httplib::Response &response) {
            if (!m_hostAccepted(request.get_header_value("Host"))) {
                response.status = 403;
                return;
            }
            if (request.path != m_path) {
                response.status = 404;
                return;
            }
            response.set_content(m_snapshot, "application/x-ns-proxy-autoconfig");
        });
    }
    ~PacServer() override { stop(); }

    bool start(const std::string &host, int port)
    {
        if (!m_server.bind_to_port(host, port))
            return false;
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        for (int i = 0; i < 200 && !m_server.is_running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return true;
    }
    void stop()
    {
        m_server.stop();
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    const std::string m_snapshot;
    const std::string m_path;
    const std::function<bool(const std::string &)> m_hostAccepted;
    httplib::Server m_server;
    std::thread m_thread;
};

} // namespace

class PacServerModule : public QObject, public PacServing
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID VeltoPacServing_iid)
    Q_INTERFACES(PacServing)

public:
    std::unique_ptr<PacServerRun> serve(const QByteArray &snapshot, const std::string &path,
                                        std::function<bool(const std::string &)> hostAccepted,
                                        const std::string &host, int port) override
    {
        auto server = std::make_unique<PacServer>(snapshot, path, std::move(hostAccepted));
        if (!server->start(host, port))
            return nullptr;
        return server;
    }
};

#include "PacServerModule.moc"
