#pragma once

// The KORVANE marketplace and its file storage on one local recording peer, as the publish code
// meets them: categories, brands, pre-signed storage addresses, storage uploads, products created
// and updated, products found by SKU. It keeps what a real marketplace keeps - the listings and the
// stored files - and counts what must never happen: a second listing for one SKU, a file stored
// twice. It can answer every request after a latency, fail a seeded share of requests (half of
// them by dropping the connection, half with 503), and hold an upload or a create open until the
// test lets it go.
//
// A dropped exchange behaves as on the real service: a create or update it received takes effect
// and only the answer is lost; an upload is cut off halfway and stores nothing. A 503 changes
// nothing. Listings with the same SKU are kept (and counted) rather than refused, so that a second
// create shows up as a duplicate instead of as a refusal that hides where it came from.

#include "support/recording_http_peer.h"
#include "support/store_faults.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>

class LocalMarketplace {
public:
    struct Options {
        // Added before every answer.
        std::chrono::milliseconds latency{0};
        // Share of requests that fail, 0..1: half dropped, half answered 503.
        double faultShare = 0;
        unsigned seed = 1;
    };

    static constexpr const char *kRest = "/wp-json/korvane/v1";
    // The value of the credentials' "token" that the stores in tests and benches carry.
    static constexpr const char *kToken = "dG9rZW4=";

    LocalMarketplace() : LocalMarketplace(Options{}) {}
    explicit LocalMarketplace(Options options) : _options(options), _random(options.seed)
    {
        const std::string rest = kRest;
        _peer.on("GET", rest + "/categories", [this](const auto &, auto &res) {
            answer(res, 200, R"([{"id":3,"name":"Clothing &amp; Apparel","parent":0},{"id":12,"name":"Bags","parent":3}])");
        });
        _peer.on("GET", rest + "/brands", [this](const auto &, auto &res) { answer(res, 200, R"([{"id":7,"name":"North"}])"); });
        _peer.on("GET", rest + "/sizes", [this](const auto &, auto &res) { answer(res, 200, "[]"); });
        _peer.on("GET", rest + "/colors", [this](const auto &, auto &res) { answer(res, 200, "[]"); });
        _peer.on("GET", rest + "/products/by-sku", [this](const httplib::Request &req, httplib::Response &res) {
            const Fault fault = enter();
            if (fault == Fault::unavailable) return unavailable(res);
            if (fault == Fault::drop) return drop(res);
            const std::string sku = req.get_param_value("sku");
            std::lock_guard lock(_mutex);
            for (const auto &[id, listing] : _listings) {
                if (listing.sku == sku) return json(res, 200, listing.body(id));
            }
            json(res, 404, R"({"code":"product_not_found","message":"No product has this SKU."})");
        });
        _peer.on("POST", rest + "/s3/presigned-url", [this](const httplib::Request &req, httplib::Response &res) {
            const Fault fault = enter();
            if (fault == Fault::unavailable) return unavailable(res);
            if (fault == Fault::drop) return drop(res);
            const QJsonObject body = QJsonDocument::fromJson(QByteArray::fromStdString(req.body)).object();
            const std::string name = body.value(QStringLiteral("filename")).toString().toStdString();
            if (name.empty()) return json(res, 400, R"({"code":"missing_file"})");
            json(res, 200,
                 "{\"upload_url\":\"" + url().toString().toStdString() + "/bucket/" + name +
                     "?X-Amz-Signature=local\",\"file_url\":\"https://cdn.test/" + name + "\"}");
        });
        _peer.onUpload("/bucket/(.+)", [this](const httplib::Request &req, httplib::Response &res,
                                              const httplib::ContentReader &reader) { upload(req, res, reader); });
        _peer.on("POST", rest + "/products", [this](const httplib::Request &req, httplib::Response &res) {
            saveListing(req, res, 0);
        });
        _peer.on("PUT", rest + "/products/([0-9]+)", [this](const httplib::Request &req, httplib::Response &res) {
            saveListing(req, res, std::stoi(req.matches[1]));
        });
        _peer.start();
    }
    ~LocalMarketplace()
    {
        release();
        _peer.stop();
    }
    LocalMarketplace(const LocalMarketplace &) = delete;
    LocalMarketplace &operator=(const LocalMarketplace &) = delete;

    QUrl url() const { return _peer.url(); }
    const RecordingHttpPeer &peer() const { return _peer; }

    // ---- What the marketplace holds.

    int listings() const
    {
        std::lock_guard lock(_mutex);
        return int(_listings.size());
    }
    // Listings beyond the first for each SKU.
    int duplicateListings() const
    {
        std::lock_guard lock(_mutex);
        std::map<std::string, int> perSku;
        for (const auto &[id, listing] : _listings) ++perSku[listing.sku];
        int duplicates = 0;
        for (const auto &[sku, count] : perSku) duplicates += count - 1;
        return duplicates;
    }
    int listingsWithSku(const std::string &sku) const
    {
        std::lock_guard lock(_mutex);
        int count = 0;
        for (const auto &[id, listing] : _listings) count += listing.sku == sku ? 1 : 0;
        return count;
    }
    // The id of the first listing with the SKU, 0 when none.
    int listingIdOf(const std::string &sku) const
    {
        std::lock_guard lock(_mutex);
        for (const auto &[id, listing] : _listings) {
            if (listing.sku == sku) return id;
        }
        return 0;
    }
    // The listing's body as last sent (create or update).
    QJsonObject listingBody(int id) const
    {
        std::lock_guard lock(_mutex);
        const auto found = _listings.find(id);
        return found == _listings.end() ? QJsonObject{} : found->second.sent;
    }
    // Uploads that reached the storage whole, for one file name.
    int storedCount(const std::string &fileName) const
    {
        std::lock_guard lock(_mutex);
        const auto found = _stored.find(fileName);
        return found == _stored.end() ? 0 : found->second;
    }
    int storedFiles() const
    {
        std::lock_guard lock(_mutex);
        return int(_stored.size());
    }
    // Whole uploads beyond the first for each file.
    int repeatedUploads() const
    {
        std::lock_guard lock(_mutex);
        int repeated = 0;
        for (const auto &[name, count] : _stored) repeated += count - 1;
        return repeated;
    }
    // Bytes the storage read, whole uploads or not.
    qint64 bytesReceived() const
    {
        std::lock_guard lock(_mutex);
        return _bytes;
    }
    int faultsInjected() const
    {
        std::lock_guard lock(_mutex);
        return _faults;
    }
    // Requests with this method and path (for the storage: "/bucket/<file>").
    int requestsTo(const std::string &method, const std::string &path) const
    {
        int count = 0;
        for (const RecordedRequest &r : _peer.requests()) count += (r.method == method && r.path == path) ? 1 : 0;
        return count;
    }

    // ---- Holding an exchange open.

    // The `ordinal`-th upload to reach the storage (1 for the first) stops halfway through its
    // body until release() and then ends cut off, never stored; the create that reaches the marketplace while creates are held is made
    // and its answer waits for release().
    void holdUpload(int ordinal)
    {
        std::lock_guard lock(_mutex);
        _holdUpload = ordinal;
    }
    void holdCreates()
    {
        std::lock_guard lock(_mutex);
        _holdCreates = true;
    }
    // Until an exchange is held (true) or `limit` passes (false).
    bool waitUntilHeld(std::chrono::milliseconds limit)
    {
        std::unique_lock lock(_mutex);
        return _wake.wait_for(lock, limit, [this] { return _holding; });
    }
    // Lets every held exchange go on and holds no more.
    void release()
    {
        {
            std::lock_guard lock(_mutex);
            _released = true;
            _holdUpload = 0;
            _holdCreates = false;
        }
        _wake.notify_all();
    }

private:
    enum class Fault { none, drop, unavailable };

    struct Listing {
        std::string sku;
        QJsonObject sent;
        std::string body(int id) const
        {
            QJsonObject out = sent;
            out.insert(QStringLiteral("id"), id);
            return QJsonDocument(out).toJson(QJsonDocument::Compact).toStdString();
        }
    };

    // The latency, then the fault drawn for this request.
    Fault enter()
    {
        if (_options.latency.count() > 0) std::this_thread::sleep_for(_options.latency);
        if (_options.faultShare <= 0) return Fault::none;
        std::lock_guard lock(_mutex);
        const double draw = std::uniform_real_distribution<double>(0, 1)(_random);
        if (draw >= _options.faultShare) return Fault::none;
        ++_faults;
        return draw < _options.faultShare / 2 ? Fault::drop : Fault::unavailable;
    }

    void answer(httplib::Response &res, int status, const std::string &body)
    {
        const Fault fault = enter();
        if (fault == Fault::unavailable) return unavailable(res);
        if (fault == Fault::drop) return drop(res);
        json(res, status, body);
    }

    static void json(httplib::Response &res, int status, const std::string &body)
    {
        res.status = status;
        res.set_content(body, "application/json");
    }
    void unavailable(httplib::Response &res) { answerFault(_peer, "503", res); }
    void drop(httplib::Response &res) { answerFault(_peer, "drop", res); }

    // Marks an exchange as held and waits, under the lock, until release().
    void holdHere(std::unique_lock<std::mutex> &lock)
    {
        _holding = true;
        _wake.notify_all();
        _wake.wait_for(lock, std::chrono::seconds(60), [this] { return _released; });
    }

    void upload(const httplib::Request &req, httplib::Response &res, const httplib::ContentReader &reader)
    {
        const std::string name = req.matches[1];
        const qint64 length = req.has_header("Content-Length") ? std::stoll(req.get_header_value("Content-Length")) : 0;
        const Fault fault = enter();
        bool hold = false;
        {
            std::lock_guard lock(_mutex);
            hold = ++_uploadsSeen == _holdUpload;
        }
        qint64 read = 0;
        const bool whole = reader([&](const char *, size_t n) {
            read += qint64(n);
            std::unique_lock lock(_mutex);
            _bytes += qint64(n);
            if (read < length / 2) return true;
            if (fault == Fault::drop) return false;
            if (hold) {
                // Its sender is stopped meanwhile: what it had already written to the connection
                // must not complete the upload afterwards.
                holdHere(lock);
                return false;
            }
            return true;
        });
        if (!whole || read != length || fault == Fault::drop) return drop(res);
        // The storage refuses only after reading the whole body, like S3's SlowDown answer.
        if (fault == Fault::unavailable) {
            res.status = 503;
            res.set_content("<Error><Code>SlowDown</Code></Error>", "application/xml");
            return;
        }
        {
            std::lock_guard lock(_mutex);
            ++_stored[name];
        }
        res.status = 200;
    }

    void saveListing(const httplib::Request &req, httplib::Response &res, int id)
    {
        const Fault fault = enter();
        if (fault == Fault::unavailable) return unavailable(res);
        const QJsonObject sent = QJsonDocument::fromJson(QByteArray::fromStdString(req.body)).object();
        if (sent.value(QStringLiteral("name")).toString().trimmed().isEmpty()) {
            return json(res, 400, R"({"code":"missing_name","message":"A product needs a name."})");
        }
        std::unique_lock lock(_mutex);
        if (id != 0 && !_listings.count(id)) {
            lock.unlock();
            return json(res, 404, R"({"code":"product_not_found","message":"Invalid ID."})");
        }
        const bool created = id == 0;
        if (created) id = ++_lastId;
        Listing &listing = _listings[id];
        listing.sku = sent.value(QStringLiteral("sku")).toString().toStdString();
        listing.sent = sent;
        const std::string body = listing.body(id);
        if (created && _holdCreates) holdHere(lock);
        lock.unlock();
        if (fault == Fault::drop) return drop(res);
        json(res, created ? 201 : 200, body);
    }

    Options _options;
    RecordingHttpPeer _peer;
    mutable std::mutex _mutex;
    std::condition_variable _wake;
    std::mt19937 _random;
    std::map<int, Listing> _listings;
    std::map<std::string, int> _stored;
    int _lastId = 500;
    int _uploadsSeen = 0;
    int _holdUpload = 0;
    bool _holdCreates = false;
    bool _holding = false;
    bool _released = false;
    qint64 _bytes = 0;
    int _faults = 0;
};
