#pragma once

#include <httplib.h>

#include <QByteArray>
#include <QDir>
#include <QProcess>
#include <QSslConfiguration>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// One request as the peer saw it.
struct RecordedRequest {
    struct Part {
        std::string name, fileName, contentType, content;
    };

    std::string method;
    std::string path;
    // The query exactly as sent, without the "?".
    std::string rawQuery;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::vector<Part> parts;

    // Case-insensitive, like HTTP; empty when absent.
    std::string header(const std::string &name) const
    {
        for (const auto &[key, value] : headers) {
            if (key.size() == name.size() &&
                std::equal(key.begin(), key.end(), name.begin(),
                           [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
                return value;
            }
        }
        return {};
    }
    const Part *part(const std::string &name) const
    {
        for (const Part &p : parts) {
            if (p.name == name) return &p;
        }
        return nullptr;
    }
};

// A self-signed certificate for 127.0.0.1 and localhost, made once per test process with the openssl
// program and trusted from then on by Qt's default TLS configuration: peers that speak https as
// real shops do, without a switch in the program.
struct TestCertificate {
    std::string certificatePath;
    std::string keyPath;
};

// A new self-signed certificate and key in `folder`, made with the openssl program.
inline TestCertificate makeTestCertificate(const QString &folder)
{
    const QString certificate = QDir(folder).filePath(QStringLiteral("peer.crt"));
    const QString key = QDir(folder).filePath(QStringLiteral("peer.key"));
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                   QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                   QStringLiteral("-keyout"), key, QStringLiteral("-out"), certificate, QStringLiteral("-days"),
                   QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                   QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1,DNS:localhost")});
    if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0) qFatal("openssl could not make a test certificate");
    return TestCertificate{certificate.toStdString(), key.toStdString()};
}

inline const TestCertificate &testCertificate()
{
    static const TestCertificate made = [] {
        static QTemporaryDir dir;
        TestCertificate certificate = makeTestCertificate(dir.path());
        QSslConfiguration trusted = QSslConfiguration::defaultConfiguration();
        if (!trusted.addCaCertificates(QString::fromStdString(certificate.certificatePath))) {
            qFatal("the test certificate does not read");
        }
        QSslConfiguration::setDefaultConfiguration(trusted);
        return certificate;
    }();
    return made;
}

// A local HTTP server on 127.0.0.1 and a free port, serving on a background thread and recording
// every request. Register handlers with on(), then start(). Unrouted requests get 404.
class RecordingHttpPeer {
public:
    using Handler = std::function<void(const httplib::Request &, httplib::Response &)>;

    enum class Transport { http, https };

    explicit RecordingHttpPeer(Transport transport = Transport::http) : _tls(transport == Transport::https)
    {
        if (_tls) {
            const TestCertificate &certificate = testCertificate();
            _server = std::make_unique<httplib::SSLServer>(certificate.certificatePath.c_str(), certificate.keyPath.c_str());
        } else {
            _server = std::make_unique<httplib::Server>();
        }
    }
    RecordingHttpPeer(const RecordingHttpPeer &) = delete;
    RecordingHttpPeer &operator=(const RecordingHttpPeer &) = delete;
    ~RecordingHttpPeer() { stop(); }

    // `method` is GET, POST, PUT, DELETE or HEAD-through-GET as httplib routes it; `pattern` a regex.
    void on(const std::string &method, const std::string &pattern, Handler handler)
    {
        auto wrapped = [this, handler = std::move(handler)](const httplib::Request &req, httplib::Response &res) {
            record(req);
            handler(req, res);
        };
        if (method == "GET") _server->Get(pattern, wrapped);
        else if (method == "POST") _server->Post(pattern, wrapped);
        else if (method == "PUT") _server->Put(pattern, wrapped);
        else if (method == "DELETE") _server->Delete(pattern, wrapped);
    }

    // An upload route (PUT) whose handler reads the body as it arrives; recorded without its body.
    using UploadHandler = std::function<void(const httplib::Request &, httplib::Response &, const httplib::ContentReader &)>;
    void onUpload(const std::string &pattern, UploadHandler handler)
    {
        _server->Put(pattern, [this, handler = std::move(handler)](const httplib::Request &req, httplib::Response &res,
                                                                   const httplib::ContentReader &reader) {
            record(req);
            handler(req, res, reader);
        });
    }

    void start()
    {
        auto notFound = [this](const httplib::Request &req, httplib::Response &res) {
            record(req);
            res.status = 404;
            res.set_content("{\"error\":\"not_found\"}", "application/json");
        };
        _server->Get(".*", notFound);
        _server->Post(".*", notFound);
        _server->Put(".*", notFound);
        _server->Delete(".*", notFound);
        _port = _server->bind_to_any_port("127.0.0.1");
        _thread = std::thread([this] { _server->listen_after_bind(); });
        // stop() only reaches a server that is already running.
        while (!_server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    // Stops serving; a later connection is refused. Handlers waiting in pause() return at once.
    void stop()
    {
        {
            std::lock_guard lock(_mutex);
            _stopping = true;
        }
        _wake.notify_all();
        if (_thread.joinable()) {
            _server->stop();
            _thread.join();
        }
    }

    int port() const { return _port; }
    QUrl url(const QString &path = {}) const
    {
        return QUrl(QStringLiteral("%1://127.0.0.1:%2%3").arg(_tls ? QStringLiteral("https") : QStringLiteral("http")).arg(_port).arg(path));
    }

    std::vector<RecordedRequest> requests() const
    {
        std::lock_guard lock(_mutex);
        return _requests;
    }
    RecordedRequest last() const
    {
        std::lock_guard lock(_mutex);
        return _requests.empty() ? RecordedRequest{} : _requests.back();
    }

    // For handlers that stall: waits up to `limit`, or less when the peer stops.
    void pause(std::chrono::milliseconds limit)
    {
        std::unique_lock lock(_mutex);
        _wake.wait_for(lock, limit, [this] { return _stopping; });
    }

private:
    void record(const httplib::Request &req)
    {
        RecordedRequest r;
        r.method = req.method;
        r.path = req.path;
        const auto mark = req.target.find('?');
        if (mark != std::string::npos) r.rawQuery = req.target.substr(mark + 1);
        for (const auto &[key, value] : req.headers) r.headers.emplace_back(key, value);
        r.body = req.body;
        for (const auto &[key, file] : req.files) {
            r.parts.push_back({file.name, file.filename, file.content_type, file.content});
        }
        std::lock_guard lock(_mutex);
        _requests.push_back(std::move(r));
    }

    bool _tls = false;
    std::unique_ptr<httplib::Server> _server;
    std::thread _thread;
    int _port = 0;
    mutable std::mutex _mutex;
    std::condition_variable _wake;
    bool _stopping = false;
    std::vector<RecordedRequest> _requests;
};
