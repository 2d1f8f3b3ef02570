#include "core/api_error.h"
#include "core/http_client.h"

#include "support/recording_http_peer.h"
#include "support/wait_task.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <chrono>
#include <stdexcept>

using namespace std::chrono_literals;
using qm::HttpFailure;
using qm::HttpMethod;
using qm::HttpRequest;

Q_DECLARE_METATYPE(HttpMethod)

namespace {

template <class T>
HttpFailure failureOf(QCoro::Task<T> task)
{
    try {
        waitTask(std::move(task));
    } catch (const HttpFailure &failure) {
        return failure;
    }
    throw std::runtime_error("the request did not fail");
}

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
    for (int i = 0; i < size; ++i) bytes[i] = char((i * 7 + i / 251) & 0xff);
    return bytes;
}

qm::HttpTimeouts shortTimeouts()
{
    qm::HttpTimeouts t;
    t.connect = 2000ms;
    t.send = 2000ms;
    t.receive = 300ms;
    return t;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

} // namespace

class TestHttpClient : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void joinsPathsWithOneSlash_data()
    {
        QTest::addColumn<QString>("basePath");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("seen");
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
        qm::HttpClient client(peer.url(basePath));

        const qm::HttpResponse response = waitTask(client.send(request(path)));

        QCOMPARE(response.status, 200);
        QCOMPARE(QString::fromStdString(peer.last().path), seen);
    }

    void keepsQueryOrderAndEncodesValues()
    {
        RecordingHttpPeer peer;
        peer.start();
        qm::HttpClient client(peer.url(QStringLiteral("/api")));
        HttpRequest r = request(QStringLiteral("search"));
        r.query = {{QStringLiteral("z"), QStringLiteral("1")},
                   {QStringLiteral("a"), QStringLiteral("x y")},
                   {QStringLiteral("plus"), QStringLiteral("a+b&c=d")},
                   {QStringLiteral("name"), QStringLiteral("caf\u00e9")},
                   {QStringLiteral("z"), QStringLiteral("2")}};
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
        client.setDefaultHeader("authorization", "Bearer default");
        HttpRequest r = request(QStringLiteral("/h"));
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
        QVERIFY(seen.header("Content-Type").rfind("multipart/form-data; boundary=", 0) == 0);
        QCOMPARE(seen.parts.size(), size_t(3));
        QVERIFY(seen.part("title"));
        QCOMPARE(seen.part("title")->content, std::string("Blue mug"));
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
        QCOMPARE(seen.header("Content-Length"), std::to_string(videoBytes.size()));
        QVERIFY(seen.body == str(videoBytes));

        // A file that cannot be read fails before anything is sent.
        r.body = qm::FileBody{dir.filePath(QStringLiteral("gone.mp4")), "video/mp4"};
        QVERIFY_THROWS_EXCEPTION(qm::HttpFailure, waitTask(client.send(r)));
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
        QVERIFY(response.header("content-TYPE").startsWith("application/json"));
        if (status == 201) QCOMPARE(response.header("x-item-id"), QByteArray("8"));
    }

    void followsRedirects_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<bool>("fails");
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
            QCOMPARE(failure.message(), QStringLiteral("too many redirects"));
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
            const HttpFailure failure = failureOf(client.send(request(path)));
            QCOMPARE(failure.kind(), HttpFailure::Kind::receiveTimeout);
            return;
        }
        const qm::HttpResponse response = waitTask(client.send(request(path)));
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
                socket->setReadBufferSize(1);
                socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
                held << socket;
            }
        });
        qm::HttpClient client(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(deaf.serverPort())));
        qm::HttpTimeouts timeouts;
        timeouts.connect = 2000ms;
        timeouts.send = 300ms;
        timeouts.receive = 5000ms;
        client.setTimeouts(timeouts);
        HttpRequest upload = request(QStringLiteral("/upload"), HttpMethod::post);
        upload.body = qm::RawBody{QByteArray(64 << 20, 'u'), "application/octet-stream"};
        const HttpFailure failure = failureOf(client.send(std::move(upload)));
        QCOMPARE(failure.kind(), HttpFailure::Kind::sendTimeout);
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
        r.cancel = &token;
        if (before) {
            token.cancel();
        } else {
            QTimer::singleShot(50, &token, &qm::CancelToken::cancel);
        }

        const HttpFailure failure = failureOf(client.send(r));
        QCOMPARE(failure.kind(), HttpFailure::Kind::cancelled);
        QCOMPARE(peer.requests().empty(), before);
    }

    void refusedConnectionIsAConnectionError()
    {
        RecordingHttpPeer peer;
        peer.start();
        const QUrl url = peer.url();
        peer.stop();
        qm::HttpClient client(url);

        const HttpFailure failure = failureOf(client.send(request(QStringLiteral("/x"))));

        QCOMPARE(failure.kind(), HttpFailure::Kind::connectionError);
        QCOMPARE(failure.status(), std::nullopt);
        QVERIFY(failure.body().isEmpty());
        QVERIFY(!failure.message().contains(QString::number(url.port())));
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

        QCOMPARE(peer.last().header("Range"), "bytes=" + std::to_string(kept) + "-");
        QCOMPARE(result.status, honoursRange ? 206 : 200);
        QCOMPARE(result.resumed, honoursRange);
        QCOMPARE(result.fileSize, qint64(content.size()));
        QVERIFY(readFile(target) == content);
        QCOMPARE(lastReceived, qint64(content.size()));
        QCOMPARE(lastTotal, qint64(content.size()));
    }
};

QTEST_GUILESS_MAIN(TestHttpClient)
#include "tst_http_client.moc"
