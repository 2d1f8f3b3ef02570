// A stand-in for the Korvane marketplace, its file storage and the platform service, on one local
// port: enough for the workstation to sign in, fill its lists, upload media, publish, find earlier
// products by SKU and run AI recognition without accounts or network. Everything lives in memory
// (uploads in a temporary folder) and is gone when the process ends.

#include <httplib.h>

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QString>
#include <QTemporaryDir>
#include <QTime>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

namespace {

// Shared prefix of every REST route; note() also compares request paths against it to pick what to
// log for each request.
const std::string kRest = "/wp-json/korvane/v1";

// One signed upload slot: presign creates it under its key, store fills it, and serveMedia serves
// it only once stored is true, streaming exactly size bytes.
struct Upload {
    std::string contentType;
    QString filePath;
    qint64 size = 0;
    bool stored = false;
};

// Names are kept unescaped here; wpName turns "&" into "&amp;" only when a brand is answered.
struct Brand {
    qint64 id;
    QString name;
};

// All shared state sits behind the one _mutex, because httplib runs handlers on several threads at
// once. route must be called once, before the server listens. Handlers hold the lock only while
// they read or write the maps; file reading and writing in store and serveMedia happen outside it.
class Marketplace {
public:
    // _base is written into upload, media and permalink addresses, so it must name the same port
    // the server binds.
    explicit Marketplace(int port) : _base(QStringLiteral("http://127.0.0.1:%1").arg(port))
    {
        // The fixed brands have ids 101 to 107; createBrand numbers a new brand from the last id,
        // so the first one added gets 108.
        _brands = {{101, QStringLiteral("Nike")},        {102, QStringLiteral("Adidas")},
                   {103, QStringLiteral("Levi's")},      {104, QStringLiteral("Coach")},
                   {105, QStringLiteral("Sony")},        {106, QStringLiteral("Marks & Spencer")},
                   {107, QStringLiteral("The North Face")}};
    }

    // ready is false when the temporary upload folder could not be made; main quits before routing
    // in that case.
    bool ready() const { return _files.isValid(); }
    QString storageFolder() const { return _files.path(); }

    void route(httplib::Server &server)
    {
        using namespace httplib;
        // The "/?" ending lets the path match with or without a trailing slash.
        server.Post("/wp-json/api/flutter_user/generate_auth_cookie/?",
                    [this](const Request &req, Response &res) { login(req, res); });
        server.Get("/wp-json/api/flutter_user/get_currentuserinfo/?",
                   [this](const Request &req, Response &res) { userInfo(req, res); });
        // Categories, colours and sizes are rebuilt from constants on each call, so these routes
        // take no lock.
        server.Get(kRest + "/categories", [](const Request &, Response &res) { json(res, 200, categories()); });
        server.Get(kRest + "/brands", [this](const Request &, Response &res) { json(res, 200, brands()); });
        server.Post(kRest + "/brands", [this](const Request &req, Response &res) { createBrand(req, res); });
        server.Get(kRest + "/colors", [](const Request &, Response &res) {
            // named counts up from the given base, so the colours get ids 201 to 212 and the sizes
            // 301 to 315.
            json(res, 200, named(200, {"Black", "White", "Grey", "Red", "Blue", "Navy", "Green", "Brown", "Beige",
                                  "Pink", "Black &amp; White", "Multicolour"}));
        });
        server.Get(kRest + "/sizes", [](const Request &, Response &res) {
            json(res, 200, named(300, {"XS", "S", "M", "L", "XL", "XXL", "One Size", "US 7", "US 8", "US 9", "US 10",
                                  "US 11", "EU 40", "EU 42", "EU 44"}));
        });
        // The upload flow: presign hands out a key, the client PUTs the bytes to /storage/<key>,
        // and the file is then read back at /media/<key>.
        server.Post(kRest + "/s3/presigned-url", [this](const Request &req, Response &res) { presign(req, res); });
        // The (.+) capture is the whole key, slashes included, exactly as presign built it.
        server.Put("/storage/(.+)", [this](const Request &req, Response &res) { store(req, res); });
        server.Get("/media/(.+)", [this](const Request &req, Response &res) { serveMedia(req, res); });
        server.Get(kRest + "/products/by-sku", [this](const Request &req, Response &res) { bySku(req, res); });
        server.Get(kRest + "/products", [this](const Request &, Response &res) { listProducts(res); });
        // Only digits match here; the literal /products/by-sku path is a separate route.
        server.Get(kRest + R"(/products/(\d+))", [this](const Request &req, Response &res) { oneProduct(req, res); });
        server.Post(kRest + "/products", [this](const Request &req, Response &res) { saveProduct(req, res, {}); });
        // The capture accepts any text without a slash; saveProduct answers 404 when it is not the
        // number of a stored product.
        server.Put(kRest + R"(/products/([^/]+))", [this](const Request &req, Response &res) {
            saveProduct(req, res, QString::fromStdString(req.matches[1]));
        });

        // The platform service.
        server.Post("/api/v1/devices/register", [](const Request &req, Response &res) {
            // The body's device_id is echoed back with the current UTC time; nothing is stored.
            const QJsonObject body = objectOf(req.body);
            json(res, 200, QJsonObject{{"ok", true}, {"device_id", body.value("device_id")},
                                       {"registered_at", QDateTime::currentDateTimeUtc().toString(Qt::ISODate)}});
        });
        server.Post("/api/v1/ai/recognize", [](const Request &req, Response &res) { recognize(req, res); });
        server.Post("/api/v1/ai/tryon", [](const Request &req, Response &res) {
            const QJsonObject body = objectOf(req.body);
            // Only the presence of both image strings is checked; a valid request always gets the
            // same task id with status "submitted", and no task is run.
            if (body.value("garment_image").toString().isEmpty() || body.value("model_image").toString().isEmpty()) {
                json(res, 400, QJsonObject{{"error", "garment_image and model_image are required"}});
                return;
            }
            json(res, 200, QJsonObject{{"result", QJsonObject{{"task_id", "sandbox-tryon-1"}, {"status", "submitted"}}}});
        });
        server.Get("/api/v1/site/app/update", [](const Request &req, Response &res) {
            const QString current = QString::fromStdString(req.get_param_value("current"));
            // The update check always reports no update, and echoes the client's current version
            // back as latest.
            json(res, 200, QJsonObject{{"ok", true}, {"update_available", false}, {"latest", current}, {"current", current}});
        });
    }

private:
    // ---- helpers

    static void json(httplib::Response &res, int status, const QJsonValue &value)
    {
        res.status = status;
        // Only objects and arrays are passed in; any other value would go through toObject and be
        // sent as "{}".
        const QByteArray text = value.isArray() ? QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact)
                                                : QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
        res.set_content(text.toStdString(), "application/json; charset=UTF-8");
    }

    static QJsonObject objectOf(const std::string &body)
    {
        // A body that is empty, malformed or a JSON array gives an empty object, so handlers see
        // missing fields instead of a parse error.
        return QJsonDocument::fromJson(QByteArray::fromStdString(body)).object();
    }

    static QJsonArray named(qint64 id, std::initializer_list<const char *> names)
    {
        QJsonArray out;
        // The id is raised before use, so numbering starts at the base plus one.
        for (const char *name : names) out.append(QJsonObject{{"id", ++id}, {"name", name}});
        return out;
    }

    // WordPress sends names with "&" as "&amp;".
    static QString wpName(QString name)
    {
        // name is a copy, so the replace does not touch the caller's string: "A & B" is answered
        // as "A &amp; B".
        return name.replace(QLatin1String("&"), QLatin1String("&amp;"));
    }

    static QJsonArray categories()
    {
        struct Row {
            int id, parent;
            const char *name;
        };
        // parent 0 marks a top-level category; each child names its parent's id. The names are
        // stored already escaped, and every count is 0.
        static const Row rows[] = {
            {10, 0, "Clothing &amp; Apparel"}, {11, 10, "Shoes"},     {12, 10, "Tops &amp; T-Shirts"},
            {13, 10, "Jackets &amp; Coats"},   {14, 10, "Jeans"},     {20, 0, "Bags &amp; Accessories"},
            {21, 20, "Handbags"},              {22, 20, "Watches"},   {30, 0, "Electronics"},
            {31, 30, "Phones"},                {32, 30, "Cameras"},   {40, 0, "Home &amp; Kitchen"},
            {41, 40, "Tableware"},             {50, 0, "Toys &amp; Games"},
        };
        QJsonArray out;
        for (const Row &row : rows) {
            out.append(QJsonObject{{"id", row.id}, {"name", row.name}, {"parent", row.parent}, {"count", 0}});
        }
        return out;
    }

    QJsonArray brands() const
    {
        // Locked because createBrand may be appending to _brands on another thread.
        std::lock_guard lock(_mutex);
        QJsonArray out;
        for (const Brand &brand : _brands) out.append(QJsonObject{{"id", brand.id}, {"name", wpName(brand.name)}});
        return out;
    }

    static QString usernameOfToken(const std::string &token)
    {
        // The token is decoded as Base64 and the text before the first '|' is taken, so a cookie
        // shaped "seller|123|sandbox" sent Base64-encoded gives "seller".
        const QString cookie = QString::fromUtf8(QByteArray::fromBase64(QByteArray::fromStdString(token)));
        return cookie.section(QLatin1Char('|'), 0, 0);
    }

    // ---- marketplace

    void login(const httplib::Request &req, httplib::Response &res)
    {
        const QJsonObject body = objectOf(req.body);
        const QString username = body.value("username").toString().trimmed();
        const QString password = body.value("password").toString();
        // Failure is signalled in the body with HTTP 200, not by the status code.
        if (username.isEmpty() || password.isEmpty()) {
            json(res, 200, QJsonObject{{"status", "error"}, {"error", "Username and password are required."}});
            return;
        }
        // Any name and password are accepted; the cookie only carries the name back.
        const qint64 expires = QDateTime::currentSecsSinceEpoch() + 14 * 24 * 3600;
        // The cookie is "name|expiry|sandbox", with expiry 1209600 seconds (14 days) after now in
        // Unix seconds; the user id is always 7.
        const QString cookie = QStringLiteral("%1|%2|sandbox").arg(username).arg(expires);
        json(res, 200,
             QJsonObject{{"status", "ok"},
                         {"cookie", cookie},
                         {"cookie_name", "wordpress_logged_in_sandbox"},
                         {"user", QJsonObject{{"id", 7},
                                              {"username", username},
                                              {"displayname", username},
                                              {"capabilities", QJsonObject{{"seller", true}, {"read", true}}}}}});
    }

    void userInfo(const httplib::Request &req, httplib::Response &res)
    {
        const std::string token = req.get_param_value("token");
        // The token only has to be non-empty: it is not checked against issued cookies, and the
        // answer always carries id 7.
        if (token.empty()) {
            json(res, 401, QJsonObject{{"code", "rest_not_logged_in"}, {"message", "You are not logged in."}});
            return;
        }
        const QString username = usernameOfToken(token);
        json(res, 200, QJsonObject{{"id", 7}, {"username", username}, {"displayname", username}, {"role", "seller"}});
    }

    void createBrand(const httplib::Request &req, httplib::Response &res)
    {
        const QString name = objectOf(req.body).value("name").toString().trimmed();
        if (name.isEmpty()) {
            json(res, 400, QJsonObject{{"code", "empty_name"}, {"message", "A brand needs a name."}});
            return;
        }
        std::lock_guard lock(_mutex);
        for (const Brand &brand : _brands) {
            // Names match without regard to case, so asking again for an existing brand returns it
            // with 200 and never adds a duplicate.
            if (brand.name.compare(name, Qt::CaseInsensitive) == 0) {
                json(res, 200, QJsonObject{{"id", brand.id}, {"name", wpName(brand.name)}});
                return;
            }
        }
        // Brands are only ever appended, with growing ids, so the last one holds the largest id:
        // 107 gives 108.
        const Brand brand{_brands.back().id + 1, name};
        _brands.push_back(brand);
        json(res, 201, QJsonObject{{"id", brand.id}, {"name", wpName(brand.name)}});
    }

    void presign(const httplib::Request &req, httplib::Response &res)
    {
        const QJsonObject body = objectOf(req.body);
        QString fileName = body.value("filename").toString();
        const QString fileType = body.value("filetype").toString();
        if (fileName.isEmpty() || fileType.isEmpty()) {
            json(res, 400, QJsonObject{{"code", "missing_file"}, {"message", "filename and filetype are required."}});
            return;
        }
        // Characters other than letters, digits, '.', '_' and '-' become '_', so "my photo.jpg"
        // becomes "my_photo.jpg".
        fileName.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9._-]")), QStringLiteral("_"));
        std::lock_guard lock(_mutex);
        const QString key = QStringLiteral("uploads/%1/%2-%3")
                                .arg(QDate::currentDate().toString(QStringLiteral("yyyy/MM")))
                                .arg(++_nextUpload)
                                .arg(fileName);
        Upload upload;
        upload.contentType = fileType.toStdString();
        // The file on disk is named by the number alone, inside the temporary folder, so the key's
        // text never becomes a path.
        upload.filePath = _files.filePath(QString::number(_nextUpload));
        _uploads[key.toStdString()] = upload;
        // store does not check the query parameters of upload_url; only a known key is required.
        json(res, 200, QJsonObject{{"upload_url", _base + "/storage/" + key + "?X-Amz-Expires=900&X-Amz-Signature=sandbox"},
                                   {"file_url", _base + "/media/" + key},
                                   {"key", key}});
    }

    void store(const httplib::Request &req, httplib::Response &res)
    {
        // The slot is copied out under the lock, the file is written without it, and the lock is
        // taken again to mark the slot stored, so a large upload does not hold up other requests.
        const std::string key = req.matches[1];
        Upload upload;
        {
            std::lock_guard lock(_mutex);
            const auto found = _uploads.find(key);
            if (found == _uploads.end()) {
                res.status = 403;
                res.set_content("<Error><Code>AccessDenied</Code><Message>Unsigned address</Message></Error>",
                                "application/xml");
                return;
            }
            upload = found->second;
        }
        // A signed upload must keep the content type it was signed for, as S3 checks.
        if (req.get_header_value("Content-Type") != upload.contentType) {
            res.status = 403;
            res.set_content("<Error><Code>SignatureDoesNotMatch</Code><Message>Content-Type differs from the signed "
                            "one</Message></Error>",
                            "application/xml");
            return;
        }
        // A second PUT to the same key overwrites both the file and the recorded size.
        QFile file(upload.filePath);
        if (!file.open(QIODevice::WriteOnly) || file.write(req.body.data(), qint64(req.body.size())) != qint64(req.body.size())) {
            res.status = 500;
            res.set_content("<Error><Code>InternalError</Code></Error>", "application/xml");
            return;
        }
        file.close();
        {
            std::lock_guard lock(_mutex);
            // Slots are never erased, so this operator[] finds the slot that was copied out above.
            Upload &kept = _uploads[key];
            kept.size = qint64(req.body.size());
            kept.stored = true;
        }
        res.status = 200;
        // The ETag carries only the byte count of the body.
        res.set_header("ETag", "\"sandbox-" + std::to_string(req.body.size()) + "\"");
    }

    void serveMedia(const httplib::Request &req, httplib::Response &res)
    {
        std::optional<Upload> upload;
        {
            std::lock_guard lock(_mutex);
            const auto found = _uploads.find(req.matches[1]);
            // A key that was signed but never uploaded gives the same 404 as an unknown key.
            if (found != _uploads.end() && found->second.stored) upload = found->second;
        }
        if (!upload) {
            res.status = 404;
            res.set_content("<Error><Code>NoSuchKey</Code></Error>", "application/xml");
            return;
        }
        // Held by shared_ptr so the open file lives inside the provider lambda, which httplib
        // calls after this handler has returned.
        auto file = std::make_shared<QFile>(upload->filePath);
        if (!file->open(QIODevice::ReadOnly)) {
            res.status = 500;
            return;
        }
        // Streamed from the file: videos can be large.
        res.set_content_provider(size_t(upload->size), upload->contentType,
                                 [file](size_t offset, size_t length, httplib::DataSink &sink) {
                                     // Each call seeks to the requested offset and sends at most
                                     // 262144 bytes (256 KiB); httplib calls again at later
                                     // offsets until size bytes are out. An empty read ends the
                                     // transfer by returning false.
                                     if (!file->seek(qint64(offset))) return false;
                                     const QByteArray piece = file->read(qint64(std::min<size_t>(length, 256 * 1024)));
                                     if (piece.isEmpty()) return false;
                                     sink.write(piece.constData(), size_t(piece.size()));
                                     return true;
                                 });
    }

    void bySku(const httplib::Request &req, httplib::Response &res)
    {
        // The SKU is trimmed before lookup; an empty or unknown SKU gives 404. The answer is the
        // stored object, with the top-level fields saveProduct copied into it.
        const QString sku = QString::fromStdString(req.get_param_value("sku")).trimmed();
        std::lock_guard lock(_mutex);
        const auto found = _idBySku.find(sku);
        if (sku.isEmpty() || found == _idBySku.end()) {
            json(res, 404, QJsonObject{{"code", "product_not_found"}, {"message", "No product has this SKU."}});
            return;
        }
        json(res, 200, _products.at(found->second));
    }

    void listProducts(httplib::Response &res) const
    {
        std::lock_guard lock(_mutex);
        QJsonArray out;
        // std::map keeps the products in ascending id order.
        for (const auto &[id, product] : _products) out.append(product);
        json(res, 200, out);
    }

    void oneProduct(const httplib::Request &req, httplib::Response &res) const
    {
        std::lock_guard lock(_mutex);
        // The route lets only digits through to this point.
        const auto found = _products.find(std::stoll(req.matches[1]));
        if (found == _products.end()) {
            json(res, 404, QJsonObject{{"code", "product_not_found"}, {"message", "Invalid ID."}});
            return;
        }
        json(res, 200, found->second);
    }

    // Creates (no id) or replaces a product. The answer carries the product as stored, with the
    // meta data and attributes also as plain members, the way the marketplace's by-SKU answer has them.
    void saveProduct(const httplib::Request &req, httplib::Response &res, const QString &idText)
    {
        const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(req.body));
        if (!document.isObject()) {
            json(res, 400, QJsonObject{{"code", "rest_invalid_json"}, {"message", "The body is not a JSON object."}});
            return;
        }
        QJsonObject product = document.object();
        if (product.value("name").toString().trimmed().isEmpty()) {
            json(res, 400, QJsonObject{{"code", "missing_name"}, {"message", "A product needs a name."}});
            return;
        }
        // The trimmed SKU is used for the uniqueness check and the index, while the product's
        // "sku" field keeps the text exactly as sent.
        const QString sku = product.value("sku").toString().trimmed();

        // One lock covers choosing the id, checking the SKU and writing, so of two concurrent
        // creates with the same SKU the second sees the first one's index entry and gets 400.
        std::lock_guard lock(_mutex);
        qint64 id = 0;
        if (idText.isEmpty()) {
            // New ids start at 1001 and are never reused.
            id = ++_nextProduct;
        } else {
            bool ok = false;
            id = idText.toLongLong(&ok);
            if (!ok || !_products.count(id)) {
                json(res, 404, QJsonObject{{"code", "product_not_found"}, {"message", "Invalid ID."}});
                return;
            }
        }
        if (!sku.isEmpty()) {
            const auto owner = _idBySku.find(sku);
            // On a replace a product may keep its own SKU; any other owner gives 400, with the
            // owner's id in data.resource_id.
            if (owner != _idBySku.end() && owner->second != id) {
                json(res, 400, QJsonObject{{"code", "product_invalid_sku"},
                                           {"message", "Invalid or duplicated SKU."},
                                           {"data", QJsonObject{{"resource_id", owner->second}}}});
                return;
            }
        }

        for (const QJsonValue &entry : product.value("meta_data").toArray()) {
            const QJsonObject meta = entry.toObject();
            const QString key = meta.value("key").toString();
            // Only these two meta keys are copied to top-level fields; if a key appears more than
            // once, the later entry wins.
            if (key == QLatin1String("location_code") || key == QLatin1String("video_url")) {
                product.insert(key, meta.value("value"));
            }
        }
        for (const QJsonValue &entry : product.value("attributes").toArray()) {
            const QJsonObject attribute = entry.toObject();
            // The first option of a "Size" or "Color" attribute is copied to a top-level "size" or
            // "color".
            const QString option = attribute.value("options").toArray().first().toString();
            if (attribute.value("name") == QLatin1String("Size")) product.insert("size", option);
            if (attribute.value("name") == QLatin1String("Color")) product.insert("color", option);
        }
        QJsonArray images;
        // Image ids are given out again on every save, from id*100 upward: product 1001's images
        // get 100101, 100102 and so on.
        qint64 imageId = id * 100;
        for (const QJsonValue &entry : product.value("images").toArray()) {
            QJsonObject image = entry.toObject();
            image.insert("id", ++imageId);
            images.append(image);
        }
        product.insert("images", images);

        const QString now = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
        if (!idText.isEmpty()) {
            // A replace keeps the first date_created. When the SKU changes, the old SKU's index
            // entry is removed, so the old SKU becomes free for others.
            const QJsonObject earlier = _products.at(id);
            product.insert("date_created", earlier.value("date_created"));
            const QString earlierSku = earlier.value("sku").toString();
            if (earlierSku != sku) _idBySku.erase(earlierSku);
        } else {
            product.insert("date_created", now);
        }
        product.insert("id", id);
        product.insert("date_modified", now);
        product.insert("permalink", QStringLiteral("%1/product/%2/").arg(_base).arg(id));
        // The stored product is replaced whole, so a replace body without "status" sets it back to
        // "draft".
        if (!product.contains("status")) product.insert("status", "draft");
        _products[id] = product;
        if (!sku.isEmpty()) _idBySku[sku] = id;
        // The answer is 201 for a new product and 200 for a replaced one.
        json(res, idText.isEmpty() ? 201 : 200, product);
    }

    // ---- platform service

    static void recognize(const httplib::Request &req, httplib::Response &res)
    {
        const QJsonObject body = objectOf(req.body);
        // The image must decode to at least one byte; only image_bytes depends on it, for example
        // 4 Base64 characters without padding give 3.
        const QByteArray image = QByteArray::fromBase64(body.value("image_base64").toString().toLatin1());
        if (image.isEmpty()) {
            json(res, 400, QJsonObject{{"error", "image_base64 is required"}});
            return;
        }
        // A canned answer: the sandbox has no model, only the shape of a real result.
        const bool chinese = body.value("lang").toString().startsWith(QLatin1String("zh"));
        const QString title = chinese ? QStringLiteral("耐克 Air Zoom Pegasus 男士跑鞋 黑白")
                                      : QStringLiteral("Nike Air Zoom Pegasus Men's Running Shoes, Black/White");
        const QString description =
            chinese ? QStringLiteral("轻量透气网眼鞋面，缓震中底，橡胶外底。九成新，鞋盒齐全。")
                    : QStringLiteral("Lightweight breathable mesh upper, cushioned midsole, rubber outsole. "
                                     "Gently worn, with the original box.");
        // judgement repeats the title, and category uses a plain "&", unlike the escaped names in
        // categories().
        json(res, 200,
             QJsonObject{{"ok", true},
                         {"result", QJsonObject{{"title", title},
                                                {"description", description},
                                                {"category", "Clothing & Apparel > Shoes"},
                                                {"brand", "Nike"},
                                                {"judgement", title},
                                                {"confidence", 0.87},
                                                {"image_bytes", image.size()}}}});
    }

    QString _base;
    // The upload files live here and are removed with the folder when the Marketplace is
    // destroyed.
    QTemporaryDir _files;
    // mutable so the const handlers can lock it too.
    mutable std::mutex _mutex;
    std::vector<Brand> _brands;
    // Keyed by the full upload key; entries are added by presign and never removed.
    std::map<std::string, Upload> _uploads;
    std::map<qint64, QJsonObject> _products;
    // Maps a trimmed SKU to the id of the product that owns it.
    std::map<QString, qint64> _idBySku;
    int _nextUpload = 0;
    // Raised before use, so the first product gets 1001.
    qint64 _nextProduct = 1000;
};

// ---- the request log: one line each, secrets left out

// The query as sent (never a form body's fields), with tokens and signatures left out.
std::string redactedQuery(const httplib::Request &req)
{
    // Built from the raw target rather than the parsed parameters, so the pairs keep the order and
    // encoding they were sent with.
    const auto mark = req.target.find('?');
    if (mark == std::string::npos) return {};
    std::string out;
    std::size_t start = mark + 1;
    // The "<=" lets the last pair be read even when it is empty, so "?a=1&" is logged as "?a=1&".
    while (start <= req.target.size()) {
        std::size_t end = req.target.find('&', start);
        if (end == std::string::npos) end = req.target.size();
        const std::string pair = req.target.substr(start, end - start);
        const std::string name = pair.substr(0, pair.find('='));
        // A matching name is kept and only its value is hidden: "?token=abc&x=1" is logged as
        // "?token=***&x=1". The X-Amz- names cover the parameters presign puts in upload
        // addresses.
        const bool secret = name == "token" || name == "password" || name == "cookie" || name.rfind("X-Amz-", 0) == 0;
        out += (out.empty() ? "?" : "&") + (secret ? name + "=***" : pair);
        start = end + 1;
    }
    return out;
}

std::string note(const httplib::Request &req, const httplib::Response &res)
{
    // Every body is parsed as JSON; a body that is not an object leaves the fields empty.
    const QJsonObject body = QJsonDocument::fromJson(QByteArray::fromStdString(req.body)).object();
    std::string out;
    if (req.path.find("generate_auth_cookie") != std::string::npos) {
        // Only the user name is logged for a login; the password is always masked.
        out = "user=" + body.value("username").toString().toStdString() + " password=***";
    } else if (req.path == kRest + "/s3/presigned-url") {
        out = body.value("filename").toString().toStdString() + " " + body.value("filetype").toString().toStdString();
    } else if (req.method == "PUT" && req.path.rfind("/storage/", 0) == 0) {
        out = std::to_string(req.body.size()) + " bytes " + req.get_header_value("Content-Type");
    } else if (req.path.rfind(kRest + "/products", 0) == 0 && req.method != "GET") {
        out = "sku=" + body.value("sku").toString().toStdString() + " name=\"" +
              body.value("name").toString().toStdString() + "\" images=" +
              std::to_string(body.value("images").toArray().size());
    } else if (req.path == kRest + "/brands" && req.method == "POST") {
        out = "name=" + body.value("name").toString().toStdString();
    } else if (req.path == "/api/v1/ai/recognize") {
        out = "image " + std::to_string(body.value("image_base64").toString().size()) + " Base64 chars, lang=" +
              body.value("lang").toString().toStdString();
    } else if (req.path == "/api/v1/devices/register") {
        out = "device " + body.value("device_id").toString().toStdString();
    }
    // The User-Cookie header only adds a "(signed in)" mark; its value is never printed.
    if (req.has_header("User-Cookie")) out += out.empty() ? "(signed in)" : " (signed in)";
    if (res.status >= 400) {
        // For error answers, the first 160 bytes of the body are added to the line.
        const std::string answer = res.body.substr(0, 160);
        out += (out.empty() ? "" : " ") + std::string("-> ") + answer;
    }
    return out;
}

int portFrom(int argc, char **argv)
{
    // The default port 8765 applies when no flag is given. Both "--port N" and "--port=N" are
    // accepted, and a later flag overrides an earlier one.
    int port = 8765;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--port" && i + 1 < argc) {
            port = std::atoi(argv[++i]);
        } else if (arg.rfind("--port=", 0) == 0) {
            port = std::atoi(arg.c_str() + 7);
        } else if (arg == "--help" || arg == "-h") {
            std::cout << "usage: sandbox_marketplace [--port N]   (default 8765, listens on 127.0.0.1)\n";
            std::exit(0);
        } else {
            std::cerr << "sandbox_marketplace: unknown argument " << arg << "\n";
            std::exit(2);
        }
    }
    // atoi gives 0 for text that is not a number, so "--port=abc" is rejected here with exit code
    // 2.
    if (port <= 0 || port > 65535) {
        std::cerr << "sandbox_marketplace: invalid port\n";
        std::exit(2);
    }
    return port;
}

} // namespace

int main(int argc, char **argv)
{
    const int port = portFrom(argc, argv);

    // Ctrl-C and TERM are taken by one waiting thread, which stops the server cleanly; the server's
    // own threads inherit the blocked mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // The mask is blocked before any thread starts, so every server thread inherits it and these
    // signals reach the process only through the sigwait below.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    Marketplace market(port);
    if (!market.ready()) {
        std::cerr << "sandbox_marketplace: cannot make a temporary folder for uploads\n";
        return 1;
    }
    httplib::Server server;
    market.route(server);

    std::mutex printing;
    // The printing mutex keeps lines from concurrent requests from interleaving; each line is
    // built before the lock is taken.
    server.set_logger([&printing](const httplib::Request &req, const httplib::Response &res) {
        const std::string line = QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz")).toStdString() + " " +
                                 req.method + " " + req.path + redactedQuery(req) + " " + std::to_string(res.status) +
                                 " " + note(req, res);
        std::lock_guard lock(printing);
        std::cout << line << std::endl;
    });
    server.set_error_handler([](const httplib::Request &, httplib::Response &res) {
        // A body set by a handler is left as it is; only empty error answers, such as a route with
        // no match, get the JSON "no route" body.
        if (!res.body.empty()) return;
        res.set_content(R"({"code":"rest_no_route","message":"No route was found matching the URL and request method."})",
                        "application/json");
    });

    // Binding comes first, so "listening" is printed only once the port is actually held.
    if (!server.bind_to_port("127.0.0.1", port)) {
        std::cerr << "sandbox_marketplace: cannot listen on 127.0.0.1:" << port << " (in use?)\n";
        return 1;
    }
    // The signal set is copied into the thread. After sigwait returns, stop makes
    // listen_after_bind return in the main thread.
    std::thread stopper([&server, stopSignals] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        server.stop();
    });
    std::cout << "sandbox_marketplace: listening on http://127.0.0.1:" << port << " (uploads in "
              << market.storageFolder().toStdString() << ")" << std::endl;
    server.listen_after_bind();
    // listen ended on its own (not by a signal): let the waiting thread go.
    pthread_kill(stopper.native_handle(), SIGTERM);
    stopper.join();
    std::cout << "sandbox_marketplace: stopped" << std::endl;
    return 0;
}
