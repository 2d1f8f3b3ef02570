/*
 * Exercises qm::HttpClient against real local servers. RecordingHttpPeer records what it receives,
 * SwallowingPeer takes a request and hangs up, UntrustedTlsPeer serves HTTPS with an untrusted
 * certificate, and bare QTcpServers play peers that never read. Each test points a client at a
 * peer, calls send or download, and waits with waitTask; failures arrive as HttpFailure, whose
 * kind, cause, status, message and pause are compared. Covered are path and query building,
 * headers, bodies, accepted statuses, Retry-After, redirects and the credentials dropped across
 * origins, time-outs, cancelling, size limits, single delivery of bodies and resumed downloads.
 */
#include "core/api_error.h"
#include "core/http_client.h"
#include "core/l10n.h"

#include "support/recording_http_peer.h"
#include "support/wait_task.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimeZone>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>

using namespace std::chrono_literals;
using qm::HttpFailure;
using qm::HttpMethod;
using qm::HttpRequest;
using Cause = HttpFailure::Cause;
using Kind = HttpFailure::Kind;

// Registered so these enums can be columns of data-driven tests read with QFETCH.
Q_DECLARE_METATYPE(HttpMethod)
Q_DECLARE_METATYPE(HttpFailure::Cause)
Q_DECLARE_METATYPE(HttpFailure::Kind)

namespace {

template <class T>
HttpFailure failureOf(QCoro::Task<T> task)
{
    // Returns the HttpFailure a request throws. A request that succeeds throws std::runtime_error
    // so the test fails, and any other exception passes through as it is.
    try {
        waitTask(std::move(task));
    } catch (const HttpFailure &failure) {
        return failure;
    }
    throw std::runtime_error("the request did not fail");
}

// Builds a request with only method and path set; every other field keeps HttpRequest's defaults.
HttpRequest request(QString path, HttpMethod method = HttpMethod::get)
{
    HttpRequest r;
    r.method = method;
    r.path = std::move(path);
    return r;
}

std::string str(const QByteArray &bytes)
{
    return bytes.toStdString();
}

// Bytes that differ along the file, so a misplaced range shows.
QByteArray patternBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    // The & 0xff keeps each value within one byte before the char cast.
    for (int i = 0; i < size; ++i) bytes[i] = char((i * 7 + i / 251) & 0xff);
    return bytes;
}

qm::HttpTimeouts shortTimeouts()
{
    // Receiving gives up after 300 ms, well under the 5 s pauses of the silent peers, while
    // connecting and sending get 2 s each.
    qm::HttpTimeouts t;
    t.connect = 2000ms;
    t.send = 2000ms;
    t.receive = 300ms;
    return t;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // An unreadable file yields an empty array.
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // Succeeds only when every byte was written.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A request body of each kind the client streams: none, JSON, bytes, a file, a form with a file.
qm::HttpBody bodyOf(const QString &kind, const QString &filePath)
{
    if (kind == QLatin1String("json")) return QJsonDocument(QJsonObject{{QStringLiteral("sku"), QStringLiteral("A-1")}});
    if (kind == QLatin1String("bytes")) return qm::RawBody{patternBytes(100 * 1024), "application/octet-stream"};
    if (kind == QLatin1String("file")) return qm::FileBody{filePath, "image/jpeg"};
    if (kind == QLatin1String("form")) {
        return qm::MultipartBody{{qm::MultipartPart::text(QStringLiteral("sku"), QStringLiteral("A-1")),
                                  qm::MultipartPart::file(QStringLiteral("image"), filePath, "image/jpeg")}};
    }
    // Any other kind, such as none, gives std::monostate, the empty body.
    return std::monostate{};
}

// Reads every request whole, then closes the connection without answering: what a strict
// storage peer did after taking an upload.
class SwallowingPeer {
public:
    SwallowingPeer()
    {
        // Listens on a free local port, which url() reads back.
        _server.listen(QHostAddress::LocalHost);
        QObject::connect(&_server, &QTcpServer::newConnection, &_server, [this] {
            // Each connection collects its bytes in its own shared buffer held by the lambda, so
            // reads spread over several readyRead signals add up.
            while (QTcpSocket *socket = _server.nextPendingConnection()) {
                auto received = std::make_shared<QByteArray>();
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, received] {
                    *received += socket->readAll();
                    // Waits until the head is complete, then until the blank line and the
                    // announced body are in too; only then does it count the request and hang up
                    // without answering.
                    const qsizetype headEnd = received->indexOf("\r\n\r\n");
                    if (headEnd < 0) return;
                    // For example, a 120-byte head with Content-Length 5000 is whole at 120 + 4 +
                    // 5000 = 5124 bytes.
                    if (received->size() < headEnd + 4 + contentLength(received->left(headEnd))) return;
                    ++_requests;
                    socket->disconnectFromHost();
                });
            }
        });
    }

    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(_server.serverPort())); }
    int requests() const { return _requests; }

private:
    static qint64 contentLength(const QByteArray &head)
    {
        for (const QByteArray &line : head.split('\n')) {
            // The match ignores case, and 15 is the length of content-length:, so mid(15) is the
            // value. Without the header the body counts as empty.
            if (line.toLower().startsWith("content-length:")) return line.mid(15).trimmed().toLongLong();
        }
        return 0;
    }

    QTcpServer _server;
    int _requests = 0;
};

// An HTTPS peer whose certificate nobody vouches for, made with the openssl command.
class UntrustedTlsPeer {
public:
    UntrustedTlsPeer()
    {
        // Not added to the trusted certificates, unlike the shared one of the recording peers.
        const TestCertificate made = makeTestCertificate(_dir.path());
        // httplib's SSLServer loads the certificate and key files made in the temporary folder.
        _server = std::make_unique<httplib::SSLServer>(made.certificatePath.c_str(), made.keyPath.c_str());
        _server->Get(".*", [](const auto &, auto &res) { res.set_content("secret", "text/plain"); });
        // Binds first so the port is known before the server thread starts; listen_after_bind then
        // serves on that port.
        _port = _server->bind_to_any_port("127.0.0.1");
        _thread = std::thread([this] { _server->listen_after_bind(); });
        while (!_server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~UntrustedTlsPeer()
    {
        // stop must come before join, or join would wait on a listen that never returns.
        _server->stop();
        _thread.join();
    }

    QUrl url() const { return QUrl(QStringLiteral("https://127.0.0.1:%1").arg(_port)); }

private:
    // Declared first, so _dir is destroyed last and its files outlive the server.
    QTemporaryDir _dir;
    std::unique_ptr<httplib::SSLServer> _server;
    std::thread _thread;
    int _port = 0;
};

} // namespace

class TestHttpClient : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void joinsPathsWithOneSlash_data()
    {
        QTest::addColumn<QString>("basePath");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("seen");
        // Whatever slashes the base ends with and the path starts with, exactly one joins them.
        // For example, /api/ plus /items gives /api/items, and an empty base with items gives
        // /items.
        QTest::newRow("neither") << "/api" << "items" << "/api/items";
        QTest::newRow("base") << "/api/" << "items" << "/api/items";
        QTest::newRow("path") << "/api" << "/items/7" << "/api/items/7";
        QTest::newRow("both") << "/api/" << "/items" << "/api/items";
        QTest::newRow("root base") << "/" << "/items" << "/items";
        QTest::newRow("bare host") << "" << "items" << "/items";
    }

    void joinsPathsWithOneSlash()
    {
        QFETCH(QString, basePath);
        QFETCH(QString, path);
        QFETCH(QString, seen);
        RecordingHttpPeer peer;
        peer.on("GET", ".*", [](const auto &, auto &res) { res.set_content("ok", "text/plain"); });
        peer.start();
        // The base path becomes part of the client's base address.
        qm::HttpClient client(peer.url(basePath));

        const qm::HttpResponse response = waitTask(client.send(request(path)));

        QCOMPARE(response.status, 200);
        // The path the peer saw proves the join.
        QCOMPARE(QString::fromStdString(peer.last().path), seen);
    }

    void keepsQueryOrderAndEncodesValues()
    {
        RecordingHttpPeer peer;
        peer.start();
        qm::HttpClient client(peer.url(QStringLiteral("/api")));
        HttpRequest r = request(QStringLiteral("search"));
        // Pairs keep the order given, z twice included. A space becomes %20, the +, & and = are
        // escaped so they stay inside their value, and é goes out as its UTF-8 bytes %C3%A9.
        r.query = {{QStringLiteral("z"), QStringLiteral("1")},
                   {QStringLiteral("a"), QStringLiteral("x y")},
                   {QStringLiteral("plus"), QStringLiteral("a+b&c=d")},
                   {QStringLiteral("name"), QStringLiteral("caf\u00e9")},
                   {QStringLiteral("z"), QStringLiteral("2")}};
        // No handler serves /search, so the 404 is accepted to keep send from failing.
        r.acceptedStatuses = {404};

        waitTask(client.send(r));

        QCOMPARE(peer.last().path, std::string("/api/search"));
        QCOMPARE(peer.last().rawQuery, std::string("z=1&a=x%20y&plus=a%2Bb%26c%3Dd&name=caf%C3%A9&z=2"));
    }

    void sendsDefaultAndOwnHeaders()
    {
        RecordingHttpPeer peer;
        peer.start();
        qm::HttpClient client(peer.url());
        client.setDefaultHeader("X-Client", "quillmar");
        client.setDefaultHeader("Authorization", "Bearer old");
        // Default header names match without regard to case, so this replaces Bearer old.
        client.setDefaultHeader("authorization", "Bearer default");
        HttpRequest r = request(QStringLiteral("/h"));
        // A request header overrides a default of the same name, as X-Client shows.
        r.headers = {{"X-Request-Id", "r-1"}, {"X-Client", "quillmar-sync"}};
        r.acceptedStatuses = {404};

        waitTask(client.send(r));

        const RecordedRequest seen = peer.last();
        QCOMPARE(seen.header("Authorization"), std::string("Bearer default"));
        QCOMPARE(seen.header("X-Request-Id"), std::string("r-1"));
        QCOMPARE(seen.header("X-Client"), std::string("quillmar-sync"));
    }

    void usesEachMethod_data()
    {
        QTest::addColumn<HttpMethod>("method");
        QTest::addColumn<QString>("seen");
        QTest::newRow("GET") << HttpMethod::get << "GET";
        QTest::newRow("POST") << HttpMethod::post << "POST";
        QTest::newRow("PUT") << HttpMethod::put << "PUT";
        QTest::newRow("DELETE") << HttpMethod::del << "DELETE";
        QTest::newRow("HEAD") << HttpMethod::head << "HEAD";
    }

    void usesEachMethod()
    {
        QFETCH(HttpMethod, method);
        QFETCH(QString, seen);
        RecordingHttpPeer peer;
        peer.start();
        qm::HttpClient client(peer.url());
        HttpRequest r = request(QStringLiteral("/thing"), method);
        r.acceptedStatuses = {404};

        const qm::HttpResponse response = waitTask(client.send(r));

        // The unhandled path answers 404 for every method, and the accepted list turns that into a
        // response.
        QCOMPARE(response.status, 404);
        QCOMPARE(QString::fromStdString(peer.last().method), seen);
    }

    void sendsBodies_data()
    {
        QTest::addColumn<HttpMethod>("method");
        QTest::addColumn<bool>("json");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("contentType");
        QJsonObject object{{QStringLiteral("title"), QStringLiteral("Mug")}, {QStringLiteral("price"), 12.5}};
        const QByteArray compact = QJsonDocument(object).toJson(QJsonDocument::Compact);
        QTest::newRow("json post") << HttpMethod::post << true << compact << QByteArray("application/json");
        QTest::newRow("json put") << HttpMethod::put << true << compact << QByteArray("application/json");
        QTest::newRow("raw post") << HttpMethod::post << false << QByteArray("a;b\n1;2\n") << QByteArray("text/csv");
        // This body holds a zero byte, so it must pass through without being cut at it.
        QTest::newRow("raw delete") << HttpMethod::del << false << QByteArray("\x00\x01\xff", 3)
                                    << QByteArray("application/octet-stream");
    }

    void sendsBodies()
    {
        QFETCH(HttpMethod, method);
        QFETCH(bool, json);
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, contentType);
        RecordingHttpPeer peer;
        peer.start();
        qm::HttpClient client(peer.url());
        HttpRequest r = request(QStringLiteral("/body"), method);
        if (json) {
            // The peer must see the compact form with application/json.
            r.body = QJsonDocument::fromJson(bytes);
        } else {
            r.body = qm::RawBody{bytes, contentType};
        }
        r.acceptedStatuses = {404};

        waitTask(client.send(r));

        QCOMPARE(peer.last().body, str(bytes));
        QCOMPARE(peer.last().header("Content-Type"), str(contentType));
    }

    void sendsMultipartParts()
    {
        QTemporaryDir dir;
        const QString photo = dir.filePath(QStringLiteral("photo.jpg"));
        const QByteArray photoBytes = patternBytes(20000);
        {
            QFile file(photo);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(photoBytes);
        }
        RecordingHttpPeer peer;
        peer.start();
        qm::HttpClient client(peer.url());
        HttpRequest r = request(QStringLiteral("/upload"), HttpMethod::post);
        r.body = qm::MultipartBody{{qm::MultipartPart::text(QStringLiteral("title"), QStringLiteral("Blue mug")),
                                    qm::MultipartPart::bytes(QStringLiteral("label"), QStringLiteral("label.txt"),
                                                             "EAN 123", "text/plain"),
                                    qm::MultipartPart::file(QStringLiteral("image"), photo, "image/jpeg")}};
        r.acceptedStatuses = {404};

        waitTask(client.send(r));

        const RecordedRequest seen = peer.last();
        // The client picks the boundary, so only the prefix is compared.
        QVERIFY(seen.header("Content-Type").rfind("multipart/form-data; boundary=", 0) == 0);
        QCOMPARE(seen.parts.size(), size_t(3));
        QVERIFY(seen.part("title"));
        QCOMPARE(seen.part("title")->content, std::string("Blue mug"));
        // A text part carries no file name; a bytes part names its own, and a file part takes the
        // file's name, photo.jpg.
        QCOMPARE(seen.part("title")->fileName, std::string());
        QVERIFY(seen.part("label"));
        QCOMPARE(seen.part("label")->fileName, std::string("label.txt"));
        QCOMPARE(seen.part("label")->contentType, std::string("text/plain"));
        QCOMPARE(seen.part("label")->content, std::string("EAN 123"));
        QVERIFY(seen.part("image"));
        QCOMPARE(seen.part("image")->fileName, std::string("photo.jpg"));
        QCOMPARE(seen.part("image")->contentType, std::string("image/jpeg"));
        QVERIFY(seen.part("image")->content == str(photoBytes));
    }

    void streamsAFileBody()
    {
        QTemporaryDir dir;
        const QString video = dir.filePath(QStringLiteral("clip.mp4"));
        const QByteArray videoBytes = patternBytes(3 * 1024 * 1024 + 17);
        {
            QFile file(video);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(videoBytes);
        }
        RecordingHttpPeer peer;
        peer.start();
        qm::HttpClient client(peer.url());
        HttpRequest r = request(QStringLiteral("/bucket/clip.mp4"), HttpMethod::put);
        r.body = qm::FileBody{video, "video/mp4"};
        r.acceptedStatuses = {404};

        waitTask(client.send(r));

        const RecordedRequest seen = peer.last();
        QCOMPARE(seen.method, std::string("PUT"));
        QCOMPARE(seen.header("Content-Type"), std::string("video/mp4"));
        // Content-Length must be the exact file size, here 3 × 1048576 + 17 = 3145745 bytes.
        QCOMPARE(seen.header("Content-Length"), std::to_string(videoBytes.size()));
        QVERIFY(seen.body == str(videoBytes));

        // A file that cannot be read fails before anything is sent.
        r.body = qm::FileBody{dir.filePath(QStringLiteral("gone.mp4")), "video/mp4"};
        QVERIFY_THROWS_EXCEPTION(qm::HttpFailure, waitTask(client.send(r)));
        // Only the first upload reached the peer; the missing file failed before any request went
        // out.
        QCOMPARE(peer.requests().size(), size_t(1));
    }

    void acceptsStatuses_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QList<int>>("accepted");
        QTest::addColumn<bool>("fails");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("200") << "/ok" << QList<int>{} << false << 200 << QByteArray(R"({"id":7})");
        QTest::newRow("201") << "/created" << QList<int>{} << false << 201 << QByteArray(R"({"id":8})");
        // /missing has no handler here. Its 404 fails unless listed, and a list holding only 404
        // still lets the 500 row fail.
        QTest::newRow("404") << "/missing" << QList<int>{} << true << 404 << QByteArray(R"({"error":"not_found"})");
        QTest::newRow("404 accepted") << "/missing" << QList<int>{404} << false << 404
                                      << QByteArray(R"({"error":"not_found"})");
        QTest::newRow("500") << "/broken" << QList<int>{404} << true << 500 << QByteArray("down for maintenance");
    }

    void acceptsStatuses()
    {
        QFETCH(QString, path);
        QFETCH(QList<int>, accepted);
        QFETCH(bool, fails);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        RecordingHttpPeer peer;
        peer.on("GET", "/ok", [](const auto &, auto &res) { res.set_content(R"({"id":7})", "application/json"); });
        peer.on("GET", "/created", [](const auto &, auto &res) {
            res.status = 201;
            res.set_header("X-Item-Id", "8");
            res.set_content(R"({"id":8})", "application/json");
        });
        peer.on("GET", "/broken", [](const auto &, auto &res) {
            res.status = 500;
            res.set_content("down for maintenance", "text/plain");
        });
        peer.start();
        qm::HttpClient client(peer.url());
        HttpRequest r = request(path);
        r.acceptedStatuses = accepted;

        if (fails) {
            // A refused status keeps its code and the body exactly as sent.
            const HttpFailure failure = failureOf(client.send(r));
            QCOMPARE(failure.kind(), HttpFailure::Kind::badResponse);
            QCOMPARE(failure.status(), std::optional<int>(status));
            QCOMPARE(failure.body(), body);
            return;
        }
        const qm::HttpResponse response = waitTask(client.send(r));
        QCOMPARE(response.status, status);
        QCOMPARE(response.body, body);
        QCOMPARE(response.json(), QJsonDocument::fromJson(body));
        // Header names are looked up without regard to case.
        QVERIFY(response.header("content-TYPE").startsWith("application/json"));
        if (status == 201) QCOMPARE(response.header("x-item-id"), QByteArray("8"));
    }

    void readsRetryAfter_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<qint64>("expectedMs");  // -1: no pause read
        QTest::newRow("seconds") << QByteArray("120") << qint64(120000);
        QTest::newRow("zero seconds") << QByteArray("0") << qint64(0);
        QTest::newRow("padded seconds") << QByteArray(" 30 ") << qint64(30000);
        // Twenty digits overflow any integer, and the value is capped at a week: 7 × 24 × 3600 ×
        // 1000 = 604800000 ms.
        QTest::newRow("absurd seconds are a week") << QByteArray("99999999999999999999") << qint64(7 * 24 * 3600 * 1000LL);
        // Dates count from the fixed now below, 08:49:37 UTC. So 08:51:07 is 90 s ahead, 08:50:37
        // is 60 s, 08:49:47 is 10 s, and 08:00:00 is already past, giving 0.
        QTest::newRow("IMF date") << QByteArray("Sun, 06 Nov 1994 08:51:07 GMT") << qint64(90000);
        QTest::newRow("RFC 850 date") << QByteArray("Sunday, 06-Nov-94 08:50:37 GMT") << qint64(60000);
        QTest::newRow("asctime date") << QByteArray("Sun Nov  6 08:49:47 1994") << qint64(10000);
        QTest::newRow("past date is no pause") << QByteArray("Sun, 06 Nov 1994 08:00:00 GMT") << qint64(0);
        // A negative number, a point with no digit after it, words, a zone other than GMT and an
        // empty value each give no pause; 1.5 seconds reads as 1500 ms.
        QTest::newRow("negative") << QByteArray("-5") << qint64(-1);
        QTest::newRow("seconds with a fraction") << QByteArray("1.5") << qint64(1500);
        QTest::newRow("lone point") << QByteArray("1.") << qint64(-1);
        QTest::newRow("words") << QByteArray("soon") << qint64(-1);
        QTest::newRow("date in another zone") << QByteArray("Sun, 06 Nov 1994 08:51:07 +0100") << qint64(-1);
        QTest::newRow("empty") << QByteArray() << qint64(-1);
    }
    void readsRetryAfter()
    {
        QFETCH(QByteArray, value);
        QFETCH(qint64, expectedMs);
        // A fixed now keeps the date rows reproducible.
        const QDateTime now(QDate(1994, 11, 6), QTime(8, 49, 37), QTimeZone::utc());
        const auto pause = HttpFailure::retryAfterOf(value, now);
        if (expectedMs < 0) {
            QVERIFY(!pause);
        } else {
            QVERIFY(pause);
            QCOMPARE(pause->count(), expectedMs);
        }
    }

    // The pause travels with the refused answer; an answer that names none carries none.
    void refusedAnswerKeepsRetryAfter_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<std::string>("header");
        QTest::addColumn<qint64>("expectedMs");
        // For example, 429 with 7 gives 7000 ms, while a missing or unreadable header leaves
        // retryAfter empty.
        QTest::newRow("429 with seconds") << 429 << std::string("7") << qint64(7000);
        QTest::newRow("503 with seconds") << 503 << std::string("120") << qint64(120000);
        QTest::newRow("503 without") << 503 << std::string() << qint64(-1);
        QTest::newRow("429 unreadable") << 429 << std::string("later") << qint64(-1);
    }
    void refusedAnswerKeepsRetryAfter()
    {
        QFETCH(int, status);
        QFETCH(std::string, header);
        QFETCH(qint64, expectedMs);
        RecordingHttpPeer peer;
        peer.on("GET", "/busy", [status, header](const auto &, auto &res) {
            res.status = status;
            if (!header.empty()) res.set_header("Retry-After", header);
            res.set_content("{\"message\":\"slow down\"}", "application/json");
        });
        peer.start();
        qm::HttpClient client(peer.url());
        // No status is accepted here, so both 429 and 503 fail and carry the pause read from the
        // answer.
        const HttpFailure failure = failureOf(client.send(request(QStringLiteral("/busy"))));
        QCOMPARE(failure.status(), std::optional<int>(status));
        if (expectedMs < 0) QVERIFY(!failure.retryAfter());
        else QCOMPARE(failure.retryAfter(), std::optional<std::chrono::milliseconds>(expectedMs));
    }

    void followsRedirects_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<bool>("fails");
        // /hop/n redirects n times before answering. Five redirects are followed, while a sixth
        // ends in tooManyRedirects.
        QTest::newRow("same origin") << "/old" << false;
        QTest::newRow("cross origin") << "/elsewhere" << false;
        QTest::newRow("five hops") << "/hop/5" << false;
        QTest::newRow("six hops") << "/hop/6" << true;
    }

    void followsRedirects()
    {
        QFETCH(QString, start);
        QFETCH(bool, fails);
        RecordingHttpPeer other;
        other.on("GET", "/landing", [](const auto &, auto &res) { res.set_content("there", "text/plain"); });
        other.start();
        RecordingHttpPeer peer;
        peer.on("GET", "/old", [](const auto &, auto &res) { res.set_redirect("/new", 301); });
        peer.on("GET", "/new", [](const auto &, auto &res) { res.set_content("here", "text/plain"); });
        const std::string landing = other.url(QStringLiteral("/landing")).toString().toStdString();
        peer.on("GET", "/elsewhere", [landing](const auto &, auto &res) { res.set_redirect(landing, 302); });
        peer.on("GET", R"(/hop/(\d+))", [](const httplib::Request &req, httplib::Response &res) {
            // The number counts the redirects still to come: /hop/2 goes to /hop/1, then /hop/0,
            // which answers.
            const int left = std::stoi(req.matches[1]);
            if (left == 0) {
                res.set_content("arrived", "text/plain");
                return;
            }
            res.set_redirect("/hop/" + std::to_string(left - 1), 302);
        });
        peer.start();
        qm::HttpClient client(peer.url());
        client.setDefaultHeader("Authorization", "Bearer secret");

        if (fails) {
            const HttpFailure failure = failureOf(client.send(request(start)));
            QCOMPARE(failure.kind(), HttpFailure::Kind::other);
            QCOMPARE(failure.cause(), Cause::tooManyRedirects);
            // Six requests reached the peer, /hop/6 down to /hop/1; a seventh was never sent.
            QCOMPARE(int(peer.requests().size()), 6);
            return;
        }
        const qm::HttpResponse response = waitTask(client.send(request(start)));
        QCOMPARE(response.status, 200);
        const QByteArray expected = start == QLatin1String("/old")         ? QByteArray("here")
                                    : start == QLatin1String("/elsewhere") ? QByteArray("there")
                                                                           : QByteArray("arrived");
        QCOMPARE(response.body, expected);
        // Credentials never follow a redirect to another origin.
        QCOMPARE(peer.last().header("Authorization"), std::string("Bearer secret"));
        if (start == QLatin1String("/elsewhere")) QCOMPARE(other.last().header("Authorization"), std::string());
    }

    void timesOutWhileReceiving_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("fails");
        QTest::newRow("no answer") << "/silent" << true;
        QTest::newRow("stops half-way") << "/stalls" << true;
        QTest::newRow("slow but steady") << "/trickle" << false;
    }

    void timesOutWhileReceiving()
    {
        QFETCH(QString, path);
        QFETCH(bool, fails);
        RecordingHttpPeer peer;
        peer.on("GET", "/silent", [&peer](const auto &, auto &res) {
            peer.pause(5s);
            res.set_content("late", "text/plain");
        });
        peer.on("GET", "/stalls", [&peer](const auto &, auto &res) {
            // Promises eight bytes, sends four, then stays silent for 5 s, so the receive time-out
            // must fire in the middle of the body.
            res.set_content_provider(8, "text/plain", [&peer](size_t offset, size_t, httplib::DataSink &sink) {
                sink.write("half", 4);
                peer.pause(5s);
                return false;
            });
        });
        // Six pieces 100 ms apart: longer than the time-out in total, never silent for as long.
        peer.on("GET", "/trickle", [&peer](const auto &, auto &res) {
            res.set_chunked_content_provider("text/plain", [&peer](size_t offset, httplib::DataSink &sink) {
                if (offset >= 6) {
                    sink.done();
                    return true;
                }
                peer.pause(100ms);
                sink.write("x", 1);
                return true;
            });
        });
        peer.start();
        qm::HttpClient client(peer.url());
        client.setTimeouts(shortTimeouts());

        if (fails) {
            // Both the silent and the stalled peer fail as receiveTimeout, not as a connection
            // error.
            const HttpFailure failure = failureOf(client.send(request(path)));
            QCOMPARE(failure.kind(), HttpFailure::Kind::receiveTimeout);
            return;
        }
        const qm::HttpResponse response = waitTask(client.send(request(path)));
        // Six x bytes, each at most about 100 ms after the last. The 300 ms receive time-out
        // counts silence, not the total of about 600 ms.
        QCOMPARE(response.body, QByteArray("xxxxxx"));
    }

    // A peer that accepts the connection and never reads: the body stops going out.
    void timesOutWhileSending()
    {
        QTcpServer deaf;
        QVERIFY(deaf.listen(QHostAddress::LocalHost));
        QList<QTcpSocket *> held;
        connect(&deaf, &QTcpServer::newConnection, this, [&] {
            while (QTcpSocket *socket = deaf.nextPendingConnection()) {
                // A one-byte read buffer and a 4096-byte receive buffer keep the socket from
                // draining, so the 64 MiB upload soon fills the buffers and stops moving.
                socket->setReadBufferSize(1);
                socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
                held << socket;
            }
        });
        qm::HttpClient client(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(deaf.serverPort())));
        qm::HttpTimeouts timeouts;
        timeouts.connect = 2000ms;
        // Only sending is short, while connecting and receiving have room, so the failure can only
        // be sendTimeout.
        timeouts.send = 300ms;
        timeouts.receive = 5000ms;
        client.setTimeouts(timeouts);
        HttpRequest upload = request(QStringLiteral("/upload"), HttpMethod::post);
        upload.body = qm::RawBody{QByteArray(64 << 20, 'u'), "application/octet-stream"};
        const HttpFailure failure = failureOf(client.send(std::move(upload)));
        QCOMPARE(failure.kind(), HttpFailure::Kind::sendTimeout);
        // The held connections are freed before the test returns.
        qDeleteAll(held);
    }

    void cancels_data()
    {
        QTest::addColumn<bool>("before");
        QTest::newRow("in flight") << false;
        QTest::newRow("before start") << true;
    }

    void cancels()
    {
        QFETCH(bool, before);
        RecordingHttpPeer peer;
        peer.on("GET", "/silent", [&peer](const auto &, auto &res) {
            peer.pause(5s);
            res.set_content("late", "text/plain");
        });
        peer.start();
        qm::HttpClient client(peer.url());
        qm::CancelToken token;
        HttpRequest r = request(QStringLiteral("/silent"));
        // The request keeps a pointer to the token, so the token must outlive the send.
        r.cancel = &token;
        if (before) {
            token.cancel();
        } else {
            // Fires 50 ms in, while the peer is still in its 5 s pause.
            QTimer::singleShot(50, &token, &qm::CancelToken::cancel);
        }

        const HttpFailure failure = failureOf(client.send(r));
        QCOMPARE(failure.kind(), HttpFailure::Kind::cancelled);
        // A token cancelled beforehand stops the request before it reaches the peer; cancelling in
        // flight leaves one recorded request.
        QCOMPARE(peer.requests().empty(), before);
    }

    // A request is never replayed as a GET: 307 and 308 send the same method and body again (a
    // streamed file reopened), 301, 302 and 303 of anything but GET fail naming the new address.
    void redirectKeepsMethodAndBody_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<HttpMethod>("method");
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("follows");
        const struct {
            HttpMethod method;
            const char *name;
            const char *body;
        } calls[] = {{HttpMethod::get, "GET", "none"},
                     {HttpMethod::post, "POST json", "json"},
                     {HttpMethod::put, "PUT file", "file"},
                     {HttpMethod::post, "POST form", "form"}};
        // Five statuses times four calls make twenty rows. A row follows when the call is a GET or
        // the status is 307 or 308, so 303 POST json is refused while 307 PUT file is followed.
        for (int status : {301, 302, 303, 307, 308}) {
            for (const auto &call : calls) {
                const bool follows = call.method == HttpMethod::get || status == 307 || status == 308;
                QTest::addRow("%d %s", status, call.name)
                    << status << call.method << QString::fromLatin1(call.body) << follows;
            }
        }
    }

    void redirectKeepsMethodAndBody()
    {
        QFETCH(int, status);
        QFETCH(HttpMethod, method);
        QFETCH(QString, body);
        QFETCH(bool, follows);
        QTemporaryDir dir;
        const QString photo = dir.filePath(QStringLiteral("photo.jpg"));
        const QByteArray photoBytes = patternBytes(300 * 1024);
        QVERIFY(writeFile(photo, photoBytes));
        RecordingHttpPeer peer;
        for (const char *verb : {"GET", "POST", "PUT"}) {
            // Handlers for GET, POST and PUT on both paths, so whichever method is sent again
            // reaches /new.
            peer.on(verb, "/old", [status](const auto &, auto &res) { res.set_redirect("/new?token=t-123", status); });
            peer.on(verb, "/new", [](const auto &, auto &res) { res.set_content("arrived", "text/plain"); });
        }
        peer.start();
        qm::HttpClient client(peer.url());
        HttpRequest r = request(QStringLiteral("/old"), method);
        r.body = bodyOf(body, photo);

        if (!follows) {
            const HttpFailure failure = failureOf(client.send(r));
            QCOMPARE(failure.kind(), Kind::other);
            QCOMPARE(failure.cause(), Cause::redirectRefused);
            QCOMPARE(failure.status(), std::optional<int>(status));
            // The refused target is reported without the token query the peer appended to it.
            QCOMPARE(failure.redirectedTo(), peer.url(QStringLiteral("/new")));
            QVERIFY(failure.message().contains(peer.url(QStringLiteral("/new")).toString()));
            // Only the first request was sent.
            QCOMPARE(int(peer.requests().size()), 1);
            return;
        }
        const qm::HttpResponse response = waitTask(client.send(r));
        QCOMPARE(response.body, QByteArray("arrived"));
        QCOMPARE(response.url, peer.url(QStringLiteral("/new")));
        const std::vector<RecordedRequest> seen = peer.requests();
        QCOMPARE(int(seen.size()), 2);
        QCOMPARE(seen.back().path, std::string("/new"));
        QCOMPARE(seen.back().method, seen.front().method);
        // A form is compared part by part rather than byte by byte, and the image must arrive
        // whole on the second request too.
        if (body == QLatin1String("form")) {
            QVERIFY(seen.back().part("image"));
            QVERIFY(seen.back().part("image")->content == str(photoBytes));
            QCOMPARE(seen.back().part("sku")->content, std::string("A-1"));
            return;
        }
        QCOMPARE(seen.back().header("Content-Type"), seen.front().header("Content-Type"));
        QVERIFY(seen.back().body == seen.front().body);
        // The second request holds every byte of the file again, not only what was left after the
        // first send.
        if (body == QLatin1String("file")) QVERIFY(seen.back().body == str(photoBytes));
    }

    void redirectToAnotherOriginDropsCredentials_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("kept");
        QTest::newRow("same origin") << "same" << true;
        QTest::newRow("other port") << "port" << false;
        QTest::newRow("other host") << "host" << false;
    }

    void redirectToAnotherOriginDropsCredentials()
    {
        QFETCH(QString, target);
        QFETCH(bool, kept);
        RecordingHttpPeer other;
        other.on("GET", "/landing", [](const auto &, auto &res) { res.set_content("landed", "text/plain"); });
        other.start();
        RecordingHttpPeer peer;
        peer.on("GET", "/landing", [](const auto &, auto &res) { res.set_content("landed", "text/plain"); });
        // For the same row, an empty landing makes the redirect a relative /landing on the first
        // peer.
        QUrl landing = target == QLatin1String("same") ? QUrl() : other.url();
        if (target == QLatin1String("host")) landing.setHost(QStringLiteral("localhost"));
        // The query comes back in the new address, as a shop moving to https sends it.
        peer.on("GET", "/start", [landing](const httplib::Request &req, httplib::Response &res) {
            // Copies everything from the ? on, so the credentials in the query reach the new
            // address.
            const std::string query = req.target.substr(req.target.find('?'));
            res.set_redirect(landing.toString().toStdString() + "/landing" + query, 302);
        });
        peer.start();
        qm::HttpClient client(peer.url());
        client.setDefaultHeader("Authorization", "Bearer tok-default");
        client.setDefaultHeader("X-Shopify-Access-Token", "shpat-1");
        HttpRequest r = request(QStringLiteral("/start"));
        r.headers = {{"Cookie", "session=abc"}, {"User-Cookie", "wp-cookie"}, {"X-Trace", "keep-me"}};
        r.query = {{QStringLiteral("consumer_key"), QStringLiteral("ck_1")},
                   {QStringLiteral("consumer_secret"), QStringLiteral("cs_1")},
                   {QStringLiteral("page"), QStringLiteral("2")},
                   {QStringLiteral("token"), QStringLiteral("t1")},
                   {QStringLiteral("Access_Token"), QStringLiteral("a1")},
                   {QStringLiteral("password"), QStringLiteral("p1")}};

        const qm::HttpResponse response = waitTask(client.send(r));

        QCOMPARE(response.body, QByteArray("landed"));
        const RecordedRequest seen = kept ? peer.last() : other.last();
        QCOMPARE(seen.path, std::string("/landing"));
        QCOMPARE(seen.header("X-Trace"), std::string("keep-me"));
        for (const char *name : {"Authorization", "X-Shopify-Access-Token", "Cookie", "User-Cookie"}) {
            // Each credential header is present exactly when the origin is kept, while X-Trace
            // travels either way.
            QVERIFY2(seen.header(name).empty() != kept, name);
        }
        // Across origins every credential query key goes, the mixed-case Access_Token included,
        // and only page=2 remains.
        QCOMPARE(seen.rawQuery, kept ? std::string("consumer_key=ck_1&consumer_secret=cs_1&page=2&token=t1&"
                                                   "Access_Token=a1&password=p1")
                                     : std::string("page=2"));
    }

    void sendsOnlyHttpAndHttps_data()
    {
        QTest::addColumn<QString>("call");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("text");
        // send and download refuse any scheme other than http or https before connecting; a
        // redirect to one is refused after the first answer.
        QTest::newRow("send file") << "send" << "file:///etc/hostname"
                                   << "refused a file: address; only http and https are sent";
        QTest::newRow("send ftp") << "send" << "ftp://127.0.0.1/x" << "refused a ftp: address; only http and https are sent";
        QTest::newRow("send data") << "send" << "data:text/plain,hello"
                                   << "refused a data: address; only http and https are sent";
        QTest::newRow("send without scheme") << "send" << "shop.example/wp-json"
                                             << "refused an address without http:// or https://";
        QTest::newRow("send without host") << "send" << "http:///wp-json" << "refused an address without a server name";
        QTest::newRow("download file") << "download" << "file:///etc/hostname"
                                       << "refused a file: address; only http and https are sent";
        QTest::newRow("download ftp") << "download" << "ftp://127.0.0.1/setup.exe"
                                      << "refused a ftp: address; only http and https are sent";
        QTest::newRow("redirect to file") << "redirect" << "file:///etc/hostname"
                                          << "{origin} redirected to a file: address; only http and https are followed";
        QTest::newRow("redirect to ftp") << "redirect" << "ftp://127.0.0.1/x"
                                         << "{origin} redirected to a ftp: address; only http and https are followed";
    }

    void sendsOnlyHttpAndHttps()
    {
        QFETCH(QString, call);
        QFETCH(QString, address);
        QFETCH(QString, text);
        RecordingHttpPeer peer;
        peer.on("GET", "/moved", [&](const auto &, auto &res) { res.set_redirect(address.toStdString(), 302); });
        peer.start();
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("setup.exe"));
        const bool redirect = call == QLatin1String("redirect");
        // Without a redirect the base is empty, and the whole address serves as the request path.
        qm::HttpClient client(redirect ? peer.url() : QUrl());
        const HttpRequest r = request(redirect ? QStringLiteral("/moved") : address);

        const HttpFailure failure =
            call == QLatin1String("download") ? failureOf(client.download(r, target)) : failureOf(client.send(r));

        QCOMPARE(failure.kind(), Kind::other);
        QCOMPARE(failure.cause(), Cause::unsupportedAddress);
        // In the redirect rows, {origin} is filled with the origin of the peer that redirected.
        QCOMPARE(failure.message(), text.replace(QLatin1String("{origin}"), HttpFailure::originOf(peer.url())));
        QCOMPARE(failure.status(), redirect ? std::optional<int>(302) : std::nullopt);
        // The redirect rows record one request and the others none, and the download target is
        // never created.
        QCOMPARE(int(peer.requests().size()), redirect ? 1 : 0);
        QVERIFY(!QFileInfo::exists(target));
    }

    // An answer held in memory stops at its limit, announced or not, error answers included,
    // long before the peer would have sent it all.
    void limitsAnswersHeldInMemory_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("fails");
        QTest::addColumn<int>("status");
        QTest::newRow("announced length") << "/sized" << true << 200;
        QTest::newRow("chunked") << "/chunked" << true << 200;
        QTest::newRow("error answer") << "/error" << true << 500;
        QTest::newRow("under the limit") << "/small" << false << 200;
    }

    void limitsAnswersHeldInMemory()
    {
        QFETCH(QString, path);
        QFETCH(bool, fails);
        QFETCH(int, status);
        // A 1 MiB limit against 256 MiB offered in 64 KiB pieces; the peer counts how much it
        // managed to write.
        constexpr qint64 limit = 1 << 20;
        constexpr size_t offered = size_t(256) << 20;
        const std::string piece(64 * 1024, 'x');
        std::atomic<size_t> sent{0};
        auto stream = [&](httplib::DataSink &sink) {
            // A failed write means the client is gone, and returning false stops the provider.
            if (!sink.write(piece.data(), piece.size())) return false;
            sent += piece.size();
            return true;
        };
        RecordingHttpPeer peer;
        peer.on("GET", "/sized", [&](const auto &, auto &res) {
            res.set_content_provider(offered, "application/octet-stream",
                                     [&](size_t, size_t, httplib::DataSink &sink) { return stream(sink); });
        });
        auto chunked = [&](httplib::Response &res) {
            res.set_chunked_content_provider("application/octet-stream", [&](size_t offset, httplib::DataSink &sink) {
                if (offset < offered) return stream(sink);
                sink.done();
                return true;
            });
        };
        peer.on("GET", "/chunked", [&](const auto &, auto &res) { chunked(res); });
        peer.on("GET", "/error", [&](const auto &, auto &res) {
            res.status = 500;
            chunked(res);
        });
        // limit - 1 = 1048575 bytes fits, so send returns the whole body.
        peer.on("GET", "/small", [](const auto &, auto &res) { res.set_content(std::string(limit - 1, 's'), "text/plain"); });
        peer.start();
        qm::HttpClient client(peer.url());
        HttpRequest r = request(path);
        r.maxResponseBytes = limit;

        if (!fails) {
            QCOMPARE(waitTask(client.send(r)).body.size(), limit - 1);
            return;
        }
        const HttpFailure failure = failureOf(client.send(r));
        // Stops the peer so sent no longer grows before it is read.
        peer.stop();
        QCOMPARE(failure.kind(), Kind::other);
        QCOMPARE(failure.cause(), Cause::answerTooLarge);
        QCOMPARE(failure.status(), std::optional<int>(status));
        QCOMPARE(failure.message(),
                 QStringLiteral("the answer of %1 is larger than 1 MiB").arg(HttpFailure::originOf(peer.url())));
        // Fewer than 32 MiB sent, at most 512 pieces of 64 KiB, shows the client broke off early
        // instead of reading all 256 MiB first.
        QVERIFY2(sent < size_t(32) << 20, qPrintable(QString::number(sent)));
    }

    void downloadsPastTheLimit()
    {
        const QByteArray content = patternBytes(3 << 20);
        RecordingHttpPeer peer;
        peer.on("GET", "/setup.bin", [&](const auto &, auto &res) {
            res.set_content(content.toStdString(), "application/octet-stream");
        });
        peer.start();
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("setup.bin"));
        qm::HttpClient client(peer.url());
        HttpRequest r = request(QStringLiteral("/setup.bin"));
        // The 1 MiB limit bounds answers held in memory, while a download written to a file takes
        // all 3 MiB.
        r.maxResponseBytes = 1 << 20;

        const qm::DownloadResult result = waitTask(client.download(r, target));

        QCOMPARE(result.fileSize, qint64(content.size()));
        QVERIFY(readFile(target) == content);
    }

    // Qt's HTTP/1 channel sends a request again when the connection closes before the answer;
    // a body the server already took must not arrive twice.
    void deliversABodyOnce_data()
    {
        QTest::addColumn<HttpMethod>("method");
        QTest::addColumn<QString>("body");
        QTest::newRow("POST json") << HttpMethod::post << "json";
        QTest::newRow("PUT bytes") << HttpMethod::put << "bytes";
        QTest::newRow("PUT file") << HttpMethod::put << "file";
        QTest::newRow("POST form") << HttpMethod::post << "form";
        QTest::newRow("POST without body") << HttpMethod::post << "none";
    }

    void deliversABodyOnce()
    {
        QFETCH(HttpMethod, method);
        QFETCH(QString, body);
        QTemporaryDir dir;
        const QString photo = dir.filePath(QStringLiteral("photo.jpg"));
        QVERIFY(writeFile(photo, patternBytes(200 * 1024)));
        SwallowingPeer peer;
        qm::HttpClient client(peer.url());
        HttpRequest r = request(QStringLiteral("/bucket/photo.jpg"), method);
        // Every kind of body, none included, must reach the peer exactly once.
        r.body = bodyOf(body, photo);

        const HttpFailure failure = failureOf(client.send(r));

        // The close without an answer is reported as closed, and the peer counted one request, so
        // nothing was sent again.
        QCOMPARE(failure.kind(), Kind::connectionError);
        QCOMPARE(failure.cause(), Cause::closed);
        QCOMPARE(peer.requests(), 1);
    }

    // Failure texts name the server by its origin and nothing else: the request below carries
    // user info, keys in its query and tokens in its headers.
    void failureTextsNameTheOriginOnly_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<Cause>("cause");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        // The fourth column is the failure message and the fifth what formatApiError shows in
        // English; {origin} is filled in by the test.
        const QString offline = QStringLiteral("Network unavailable; local features still work");
        QTest::newRow("refused port") << "refused" << Kind::connectionError << Cause::refused
                                      << "connection refused by {origin}" << offline;
        QTest::newRow("time-out") << "silent" << Kind::receiveTimeout << Cause::unspecified
                                  << "{origin} did not answer for 1 second" << offline;
        // The .invalid name never resolves, so the lookup fails, and the text names the host
        // alone.
        QTest::newRow("unknown host") << "unknown host" << Kind::connectionError << Cause::hostNotFound
                                      << "could not find the server shop.invalid" << offline;
        QTest::newRow("untrusted certificate")
            << "certificate" << Kind::tls << Cause::untrustedCertificate << "the certificate of {origin} is not trusted"
            << QString::fromUtf8("The certificate of {origin} is not trusted — check the address, or the computer's "
                                 "date and time");
        QTest::newRow("status") << "502" << Kind::badResponse << Cause::unspecified
                                << "{origin} answered with status 502" << "Request failed (HTTP 502)";
        QTest::newRow("moved") << "moved" << Kind::other << Cause::redirectRefused
                               << "{origin} moved the request to {origin}/new (status 301); it was not sent there"
                               << QString::fromUtf8("The server moved this request to {origin}/new and it was not "
                                                    "sent there — check the store address");
    }

    void failureTextsNameTheOriginOnly()
    {
        QFETCH(QString, scenario);
        QFETCH(Kind, kind);
        QFETCH(Cause, cause);
        QFETCH(QString, text);
        QFETCH(QString, shown);
        RecordingHttpPeer peer;
        peer.on("POST", "/wp-json/wc/v3/products", [&](const auto &, auto &res) {
            if (scenario == QLatin1String("silent")) {
                peer.pause(5s);
            } else if (scenario == QLatin1String("502")) {
                res.status = 502;
                res.set_content("<html>Bad gateway</html>", "text/html");
            } else {
                res.set_redirect("/new?consumer_key=ck_live_123&token=tok_789", 301);
            }
        });
        peer.start();
        std::optional<UntrustedTlsPeer> tlsPeer;
        QUrl base = peer.url(QStringLiteral("/wp-json"));
        // Stopping the peer frees its port, so the connection is refused.
        if (scenario == QLatin1String("refused")) peer.stop();
        if (scenario == QLatin1String("unknown host")) base = QUrl(QStringLiteral("http://shop.invalid/wp-json"));
        if (scenario == QLatin1String("certificate")) {
            tlsPeer.emplace();
            base = tlsPeer->url().resolved(QUrl(QStringLiteral("/wp-json")));
        }
        // The origin is taken before the user name and password are added, so the expected texts
        // hold neither.
        const QString origin = HttpFailure::originOf(base);
        base.setUserName(QStringLiteral("admin"));
        base.setPassword(QStringLiteral("pa55word"));
        qm::HttpClient client(base);
        // The third value, 1000 ms, is the receive time-out that the silent row reports as 1
        // second.
        client.setTimeouts({2000ms, 2000ms, 1000ms});
        client.setDefaultHeader("Authorization", "Bearer tok_789");
        HttpRequest r = request(QStringLiteral("wc/v3/products"), HttpMethod::post);
        r.query = {{QStringLiteral("consumer_key"), QStringLiteral("ck_live_123")},
                   {QStringLiteral("consumer_secret"), QStringLiteral("cs_live_456")}};
        r.headers = {{"X-Shopify-Access-Token", "shpat_abc"}};
        r.body = QJsonDocument(QJsonObject{{QStringLiteral("name"), QStringLiteral("Mug")}});

        const HttpFailure failure = failureOf(client.send(r));

        QCOMPARE(failure.kind(), kind);
        QCOMPARE(failure.cause(), cause);
        QCOMPARE(failure.message(), text.replace(QLatin1String("{origin}"), origin));
        QCOMPARE(QString::fromUtf8(failure.what()), failure.message());
        const QString formatted = qm::formatApiError(std::make_exception_ptr(failure), qm::L10n(QStringLiteral("en")));
        QCOMPARE(formatted, shown.replace(QLatin1String("{origin}"), origin));
        // wp-json is listed because the path must not show either: only the origin may appear.
        for (const char *secret : {"admin", "pa55word", "ck_live_123", "cs_live_456", "tok_789", "shpat_abc", "wp-json"}) {
            QVERIFY2(!failure.message().contains(QLatin1String(secret)), secret);
            QVERIFY2(!formatted.contains(QLatin1String(secret)), secret);
        }
    }

    void resumesDownload_data()
    {
        QTest::addColumn<bool>("honoursRange");
        QTest::newRow("range honoured") << true;
        QTest::newRow("range ignored") << false;
    }

    void resumesDownload()
    {
        QFETCH(bool, honoursRange);
        const QByteArray content = patternBytes(256 * 1024);
        // The content is 256 KiB, so the first try stops after 131072 bytes.
        const size_t half = size_t(content.size() / 2);
        RecordingHttpPeer peer;
        peer.on("GET", "/file.bin", [&](const httplib::Request &req, httplib::Response &res) {
            const std::string whole = content.toStdString();
            if (!req.has_header("Range")) {
                // Promises the whole file, sends half, then drops the connection.
                res.set_content_provider(whole.size(), "application/octet-stream",
                                         [whole, half](size_t, size_t, httplib::DataSink &sink) {
                                             sink.write(whole.data(), half);
                                             return false;
                                         });
                return;
            }
            // With the range ignored, the peer answers 200 with the whole file, which the client
            // must write again from the start.
            if (!honoursRange) {
                // httplib applies ranges by itself; this peer plays a server without range support.
                const_cast<httplib::Request &>(req).ranges.clear();
            }
            res.set_content(whole, "application/octet-stream");
        });
        peer.start();
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("file.bin"));
        qm::HttpClient client(peer.url());

        // The cut download fails but keeps the bytes it wrote, and their count sets rangeStart
        // below.
        const HttpFailure cut = failureOf(client.download(request(QStringLiteral("/file.bin")), target));
        QCOMPARE(cut.kind(), HttpFailure::Kind::connectionError);
        const qint64 kept = QFileInfo(target).size();
        QVERIFY(kept > 0);
        QVERIFY(kept < content.size());

        qint64 lastReceived = -1;
        qint64 lastTotal = -1;
        qm::DownloadOptions options;
        options.rangeStart = kept;
        options.progress = [&](qint64 received, qint64 total) {
            lastReceived = received;
            lastTotal = total;
        };
        const qm::DownloadResult result =
            waitTask(client.download(request(QStringLiteral("/file.bin")), target, options));

        // The client asks from the kept size onward; with kept at 131072 this is bytes=131072-.
        QCOMPARE(peer.last().header("Range"), "bytes=" + std::to_string(kept) + "-");
        // 206 means the client appended, and 200 means it rewrote the file; both end with the full
        // content.
        QCOMPARE(result.status, honoursRange ? 206 : 200);
        QCOMPARE(result.resumed, honoursRange);
        QCOMPARE(result.fileSize, qint64(content.size()));
        QVERIFY(readFile(target) == content);
        // Progress counts the kept bytes too, so both values end at the whole file's size.
        QCOMPARE(lastReceived, qint64(content.size()));
        QCOMPARE(lastTotal, qint64(content.size()));
    }
};

QTEST_GUILESS_MAIN(TestHttpClient)
#include "tst_http_client.moc"
