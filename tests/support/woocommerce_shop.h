/*
 * Emulates a WooCommerce shop over https on a RecordingHttpPeer, keeping the categories, listings
 * and media library it is sent in memory. The constructor seeds Uncategorized, registers every
 * route and starts the peer. Each route but one goes through on(), which runs the test's hook,
 * checks either the consumer key or the WordPress application password, runs the handler under the
 * mutex that also guards the accessors, then runs the after-hook. Listings refer to media and
 * categories by id, and take() applies a product body's images and categories to a listing. Tests
 * read state back through copying accessors and requestsTo.
 */
#pragma once

#include "support/recording_http_peer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// A WooCommerce 7.9 shop on WordPress 6.1 as it answers over https, holding what it is sent:
// - /wc/v3 takes the consumer key and secret as Basic auth (or in the query, which real shops log);
//   anything else is 401 with WooCommerce's own message;
// - there is no /wc/v3/products/media (404 rest_no_route); the WordPress media library takes only
//   the WordPress user and application password;
// - categories count by id only ({"name"} lands in Uncategorized), listed and made under
//   /wc/v3/products/categories, names HTML-escaped as WordPress stores them;
// - weights are read in the unit of the setting woocommerce_weight_unit;
// - an image id must be in the media library; a SKU is unique; GET /wc/v3/products?sku= lists the
//   listings whose SKU is one of the comma-separated values.
class WooCommerceShop {
public:
    // Credentials the routes compare against; credentialsJson packs them for the code under test
    // and basic() builds the matching header.
    static constexpr const char *kKey = "ck_1a2b";
    static constexpr const char *kSecret = "cs_9+z/y";
    static constexpr const char *kWpUser = "editor";
    static constexpr const char *kWpPassword = "abcd EFGH 1234 ijkl";
    // Seeded as a top-level category in the constructor; a listing made without categories, or
    // with none that carry an id, is filed here.
    static constexpr qint64 kUncategorized = 15;

    // sent holds every body field except images and categories, merged over successive PUTs;
    // images and categories hold ids only.
    struct Listing {
        qint64 id = 0;
        QJsonObject sent;
        std::vector<qint64> images;
        std::vector<qint64> categories;
    };
    struct Category {
        qint64 id = 0;
        std::string name;
        qint64 parent = 0;
    };
    struct Medium {
        qint64 id = 0;
        std::string fileName;
        // Size of the uploaded body; 0 for an image sideloaded from its address, since nothing is
        // fetched.
        size_t bytes = 0;
    };

    // Runs before the routes; answering the response (status set) stops the request there.
    using Hook = std::function<void(const httplib::Request &, httplib::Response &)>;

    // The weight unit is what the woocommerce_weight_unit setting route reports until
    // setWeightUnit changes it.
    explicit WooCommerceShop(std::string weightUnit = "kg")
        : _peer(RecordingHttpPeer::Transport::https), _weightUnit(std::move(weightUnit))
    {
        // Seeded before the routes exist, so no request can see the list without it.
        _categories.push_back({kUncategorized, "Uncategorized", 0});
        route();
        // Started only after route() has registered every handler.
        _peer.start();
    }

    RecordingHttpPeer &peer() { return _peer; }
    QString address() const { return _peer.url().toString(); }

    // Compact JSON of the consumer key and secret; passing false leaves out the WordPress user and
    // application password.
    static QString credentialsJson(bool withApplicationPassword = true)
    {
        QJsonObject credentials{{"consumer_key", kKey}, {"consumer_secret", kSecret}};
        if (withApplicationPassword) {
            credentials.insert("wp_username", kWpUser);
            credentials.insert("wp_app_password", kWpPassword);
        }
        return QString::fromUtf8(QJsonDocument(credentials).toJson(QJsonDocument::Compact));
    }

    void setHook(Hook hook)
    {
        // Each request copies the hook when it starts, so a new hook applies to requests that
        // start after this returns.
        std::lock_guard lock(_mutex);
        _hook = std::move(hook);
    }
    // Runs after a route has done its work (a listing made): it may stall or drop the answer.
    void setAfterHook(Hook hook)
    {
        std::lock_guard lock(_mutex);
        _afterHook = std::move(hook);
    }
    void setWeightUnit(std::string unit)
    {
        std::lock_guard lock(_mutex);
        _weightUnit = std::move(unit);
    }
    // Adds a category as the shop's owner would; returns its id.
    qint64 addCategory(const std::string &name, qint64 parent = 0)
    {
        std::lock_guard lock(_mutex);
        // Shares the counter with the POST categories route, so ids from both never collide; the
        // first one made is 101.
        const qint64 id = ++_nextCategory;
        _categories.push_back({id, name, parent});
        return id;
    }
    // Removes a listing as the shop's owner would.
    void removeListing(qint64 id)
    {
        std::lock_guard lock(_mutex);
        _listings.erase(id);
    }

    std::vector<Listing> listings() const
    {
        std::lock_guard lock(_mutex);
        std::vector<Listing> all;
        // std::map iterates by id, so listings come back in the order they were made.
        for (const auto &[id, listing] : _listings) all.push_back(listing);
        return all;
    }
    std::optional<Listing> listing(qint64 id) const
    {
        std::lock_guard lock(_mutex);
        const auto found = _listings.find(id);
        if (found == _listings.end()) return std::nullopt;
        return found->second;
    }
    std::vector<Category> categories() const
    {
        std::lock_guard lock(_mutex);
        return _categories;
    }
    std::vector<Medium> mediaLibrary() const
    {
        std::lock_guard lock(_mutex);
        std::vector<Medium> all;
        for (const auto &[id, medium] : _media) all.push_back(medium);
        return all;
    }
    // Requests of one method and path, in order.
    std::vector<RecordedRequest> requestsTo(const std::string &method, const std::string &path) const
    {
        std::vector<RecordedRequest> matching;
        for (const RecordedRequest &request : _peer.requests()) {
            if (request.method == method && request.path == path) matching.push_back(request);
        }
        return matching;
    }

    // For example basic("a", "b") gives "Basic YTpi", the Base64 of "a:b".
    static std::string basic(const std::string &user, const std::string &password)
    {
        return "Basic " + QByteArray::fromStdString(user + ":" + password).toBase64().toStdString();
    }

private:
    // Serialises arrays and objects; any other value goes out as an empty object, because toObject
    // gives one.
    static void answer(httplib::Response &res, const QJsonValue &body, int status = 200)
    {
        res.status = status;
        const QByteArray text = body.isArray() ? QJsonDocument(body.toArray()).toJson(QJsonDocument::Compact)
                                               : QJsonDocument(body.toObject()).toJson(QJsonDocument::Compact);
        res.set_content(text.toStdString(), "application/json; charset=UTF-8");
    }
    // Builds WordPress's error shape, code, message and data, with the status added into data
    // alongside any extra fields.
    static void error(httplib::Response &res, int status, const char *code, const QString &message,
                      QJsonObject data = {})
    {
        data.insert("status", status);
        answer(res, QJsonObject{{"code", code}, {"message", message}, {"data", data}}, status);
    }
    // Only '&' is escaped, so "Tea & Cups" comes back as "Tea &amp; Cups" while other characters
    // pass unchanged.
    static std::string escaped(std::string name)
    {
        std::string out;
        for (const char c : name) out += c == '&' ? std::string("&amp;") : std::string(1, c);
        return out;
    }

    bool keyAccepted(const httplib::Request &req) const
    {
        // A Basic header must match exactly; otherwise both query parameters must carry the key
        // and secret.
        if (req.get_header_value("Authorization") == basic(kKey, kSecret)) return true;
        return req.get_param_value("consumer_key") == kKey && req.get_param_value("consumer_secret") == kSecret;
    }
    bool applicationPasswordAccepted(const httplib::Request &req) const
    {
        return req.get_header_value("Authorization") == basic(kWpUser, kWpPassword);
    }

    // Every route runs the hook, then checks its credentials.
    void on(const std::string &method, const std::string &pattern, bool wordpress,
            std::function<void(const httplib::Request &, httplib::Response &)> handler)
    {
        // The route is wrapped so every handler registered through on() gets the same hook,
        // credential check and locking.
        _peer.on(method, pattern, [this, wordpress, handler](const httplib::Request &req, httplib::Response &res) {
            Hook hook;
            Hook after;
            {
                // Both hooks are copied under the lock and then run without it, so a hook may call
                // the accessors or setters without deadlocking on the non-recursive mutex.
                std::lock_guard lock(_mutex);
                hook = _hook;
                after = _afterHook;
            }
            if (hook) {
                // -1 marks the response as unanswered; a hook answers by setting any status, and
                // the request then ends without a credential check or handler.
                res.status = -1;
                hook(req, res);
                if (res.status != -1) return;
            }
            if (wordpress && !applicationPasswordAccepted(req)) {
                const std::string given = req.get_header_value("Authorization");
                // Decodes the header only to pick the message; rfind at 0 is a prefix test.
                const std::string pair = given.rfind("Basic ", 0) == 0
                                             ? QByteArray::fromBase64(QByteArray::fromStdString(given.substr(6))).toStdString()
                                             : std::string();
                // A pair starting with the WordPress user but a wrong password gets
                // incorrect_password; no header, a non-Basic header or another user gets
                // invalid_username.
                const bool ours = pair.rfind(std::string(kWpUser) + ":", 0) == 0;
                if (ours) error(res, 401, "incorrect_password", "The provided password is an invalid application password.");
                else error(res, 401, "invalid_username", "Unknown username. Check again or try your email address.");
                return;
            }
            if (!wordpress && !keyAccepted(req)) {
                error(res, 401, "woocommerce_rest_authentication_error", "Consumer secret is invalid.");
                return;
            }
            {
                // Handlers read and change the shared maps, counters and weight unit, so they run
                // under the same mutex as the accessors.
                std::lock_guard lock(_mutex);
                handler(req, res);
            }
            // Runs after the handler has set the answer and stored its changes, so it can only
            // change or delay what the client receives.
            if (after) after(req, res);
        });
    }

    QJsonObject listingAnswer(const Listing &listing) const
    {
        // The assigned id is inserted after the sent fields, so an id in the body never overrides
        // it.
        QJsonObject out = listing.sent;
        out.insert("id", listing.id);
        QJsonArray images;
        for (const qint64 id : listing.images) {
            images.append(QJsonObject{{"id", id}, {"src", mediaAddress(id)}});
        }
        out.insert("images", images);
        QJsonArray categories;
        for (const qint64 id : listing.categories) categories.append(QJsonObject{{"id", id}});
        out.insert("categories", categories);
        return out;
    }
    // Reads _media, so callers hold the mutex. For example medium 71 named shoe.jpg gives
    // /wp-content/uploads/71-shoe.jpg on the peer's address, and an unknown id gives 71-missing.
    QString mediaAddress(qint64 id) const
    {
        const auto found = _media.find(id);
        const std::string name = found == _media.end() ? std::string("missing") : found->second.fileName;
        return _peer.url(QStringLiteral("/wp-content/uploads/%1-%2").arg(id).arg(QString::fromStdString(name))).toString();
    }

    // Reads images and categories of a product body into the listing; false with the answer set
    // when the shop refuses them.
    bool take(const QJsonObject &body, Listing &listing, httplib::Response &res)
    {
        // Images are replaced only when the body has the key; an empty array clears them.
        if (body.contains("images")) {
            listing.images.clear();
            for (const QJsonValue &entry : body.value("images").toArray()) {
                const QJsonObject image = entry.toObject();
                if (image.contains("id")) {
                    const qint64 id = image.value("id").toInteger();
                    // An image given by id must already be in the media library, such as one
                    // uploaded through /wp/v2/media.
                    if (!_media.count(id)) {
                        error(res, 400, "woocommerce_product_invalid_image_id", QStringLiteral("#%1 is an invalid image ID.").arg(id));
                        return false;
                    }
                    listing.images.push_back(id);
                } else {
                    // Sideloaded from its address.
                    const QString src = image.value("src").toString();
                    const QString scheme = QUrl(src).scheme();
                    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
                        error(res, 400, "woocommerce_product_image_upload_error", "Invalid URL");
                        return false;
                    }
                    const qint64 id = ++_nextMedium;
                    _media[id] = Medium{id, QUrl(src).fileName().toStdString(), 0};
                    listing.images.push_back(id);
                }
            }
        }
        if (body.contains("categories")) {
            listing.categories.clear();
            for (const QJsonValue &entry : body.value("categories").toArray()) {
                // Entries without an id are dropped, as a category given by name is ignored.
                if (entry.toObject().contains("id")) listing.categories.push_back(entry.toObject().value("id").toInteger());
            }
            // For example [{"name":"Shoes"}] leaves no ids and becomes [15].
            if (listing.categories.empty()) listing.categories.push_back(kUncategorized);
        }
        for (auto it = body.begin(); it != body.end(); ++it) {
            // Every other field is merged over what was sent before, so a PUT keeps fields it does
            // not mention.
            if (it.key() != QLatin1String("images") && it.key() != QLatin1String("categories")) listing.sent.insert(it.key(), it.value());
        }
        return true;
    }

    bool skuTaken(const QString &sku, qint64 except) const
    {
        // An empty or absent SKU never conflicts, so any number of listings may have none.
        if (sku.isEmpty()) return false;
        // except skips the listing being updated; POST passes 0, which no listing id matches since
        // they start at 901.
        for (const auto &[id, listing] : _listings) {
            if (id != except && listing.sent.value("sku").toString() == sku) return true;
        }
        return false;
    }

    void route()
    {
        // Registered straight on the peer, bypassing on(), so it answers 404 before any hook or
        // credential check.
        _peer.on("POST", "/wp-json/wc/v3/products/media", [](const auto &, httplib::Response &res) {
            error(res, 404, "rest_no_route", "No route was found matching the URL and request method.");
        });
        on("GET", "/wp-json/wc/v3/settings/products/woocommerce_weight_unit", false, [this](const auto &, auto &res) {
            answer(res, QJsonObject{{"id", "woocommerce_weight_unit"}, {"label", "Weight unit"},
                                    {"value", QString::fromStdString(_weightUnit)}});
        });
        on("GET", "/wp-json/wc/v3/products/categories", false, [this](const httplib::Request &req, auto &res) {
            // A case-insensitive substring match; a missing search gives an empty string, which
            // every name contains.
            const QString search = QString::fromStdString(req.get_param_value("search")).toLower();
            const bool byParent = req.has_param("parent");
            // atoll turns a non-numeric parent into 0, the top level.
            const qint64 parent = std::atoll(req.get_param_value("parent").c_str());
            QJsonArray found;
            for (const Category &category : _categories) {
                if (byParent && category.parent != parent) continue;
                // Matches against the stored name while the answer shows it escaped.
                if (!QString::fromStdString(category.name).toLower().contains(search)) continue;
                found.append(QJsonObject{{"id", category.id}, {"name", QString::fromStdString(escaped(category.name))},
                                         {"parent", category.parent}});
            }
            answer(res, found);
        });
        on("POST", "/wp-json/wc/v3/products/categories", false, [this](const httplib::Request &req, auto &res) {
            // An unparsable body gives an empty object, so the name is empty and the parent 0.
            const QJsonObject body = QJsonDocument::fromJson(QByteArray::fromStdString(req.body)).object();
            const std::string name = body.value("name").toString().toStdString();
            const qint64 parent = body.value("parent").toInteger();
            for (const Category &category : _categories) {
                // A duplicate is the same parent and a case-insensitive equal name; its id goes
                // back in data.resource_id.
                if (category.parent == parent && QString::fromStdString(category.name).compare(QString::fromStdString(name), Qt::CaseInsensitive) == 0) {
                    error(res, 400, "term_exists", "A term with the name provided already exists with this parent.",
                          QJsonObject{{"resource_id", category.id}});
                    return;
                }
            }
            const qint64 id = ++_nextCategory;
            _categories.push_back({id, name, parent});
            answer(res, QJsonObject{{"id", id}, {"name", QString::fromStdString(escaped(name))}, {"parent", parent}}, 201);
        });
        on("GET", "/wp-json/wc/v3/products", false, [this](const httplib::Request &req, auto &res) {
            // Comma-separated with empties skipped, so "A,,B" gives A and B.
            const QStringList skus = QString::fromStdString(req.get_param_value("sku")).split(',', Qt::SkipEmptyParts);
            // Defaults to 10 listings in id order; per_page=0 or a non-number gives an empty page.
            const qsizetype perPage = req.has_param("per_page") ? std::atoll(req.get_param_value("per_page").c_str()) : 10;
            QJsonArray found;
            for (const auto &[id, listing] : _listings) {
                if (found.size() == perPage) break;
                // The filter applies whenever the parameter exists, so "sku=" with no values
                // matches nothing.
                if (req.has_param("sku") && !skus.contains(listing.sent.value("sku").toString())) continue;
                found.append(listingAnswer(listing));
            }
            answer(res, found);
        });
        on("POST", "/wp-json/wc/v3/products", false, [this](const httplib::Request &req, auto &res) {
            const QJsonObject body = QJsonDocument::fromJson(QByteArray::fromStdString(req.body)).object();
            // SKU uniqueness is checked before an id is taken; a body that take() later refuses
            // still uses one up.
            if (skuTaken(body.value("sku").toString(), 0)) {
                error(res, 400, "product_invalid_sku", "Invalid or duplicated SKU.");
                return;
            }
            Listing listing;
            listing.id = ++_nextListing;
            // Only a body without the key gets the default here; take() handles a key whose
            // entries carry no ids.
            if (!body.contains("categories")) listing.categories.push_back(kUncategorized);
            if (!take(body, listing, res)) return;
            _listings[listing.id] = listing;
            answer(res, listingAnswer(listing), 201);
        });
        on("GET", R"(/wp-json/wc/v3/products/(\d+))", false, [this](const httplib::Request &req, auto &res) {
            // The regex capture holds the digits of the path's last segment.
            const auto found = _listings.find(std::atoll(req.matches[1].str().c_str()));
            if (found == _listings.end()) {
                error(res, 404, "woocommerce_rest_product_invalid_id", "Invalid ID.");
                return;
            }
            answer(res, listingAnswer(found->second));
        });
        on("PUT", R"(/wp-json/wc/v3/products/(\d+))", false, [this](const httplib::Request &req, auto &res) {
            const auto found = _listings.find(std::atoll(req.matches[1].str().c_str()));
            if (found == _listings.end()) {
                error(res, 404, "woocommerce_rest_product_invalid_id", "Invalid ID.");
                return;
            }
            const QJsonObject body = QJsonDocument::fromJson(QByteArray::fromStdString(req.body)).object();
            if (skuTaken(body.value("sku").toString(), found->first)) {
                error(res, 400, "product_invalid_sku", "Invalid or duplicated SKU.");
                return;
            }
            // take() works on a copy, so a refused image or address leaves the stored listing
            // unchanged.
            Listing changed = found->second;
            if (!take(body, changed, res)) return;
            found->second = changed;
            answer(res, listingAnswer(changed));
        });
        // Reachable only with the WordPress application password; it answers a fixed user.
        on("GET", "/wp-json/wp/v2/users/me", true, [](const auto &, auto &res) {
            answer(res, QJsonObject{{"id", 3}, {"name", QString::fromLatin1(kWpUser)}});
        });
        on("POST", "/wp-json/wp/v2/media", true, [this](const httplib::Request &req, auto &res) {
            const std::string disposition = req.get_header_value("Content-Disposition");
            // The name follows filename=" (ten characters), with the closing quote dropped, so
            // attachment; filename="shoe.jpg" gives shoe.jpg; a header without it gives upload.
            const auto quote = disposition.find("filename=\"");
            std::string name = quote == std::string::npos ? "upload" : disposition.substr(quote + 10);
            if (!name.empty() && name.back() == '"') name.pop_back();
            const qint64 id = ++_nextMedium;
            _media[id] = Medium{id, name, req.body.size()};
            answer(res, QJsonObject{{"id", id}, {"source_url", mediaAddress(id)}}, 201);
        });
        on("DELETE", R"(/wp-json/wp/v2/media/(\d+))", true, [this](const httplib::Request &req, auto &res) {
            const qint64 id = std::atoll(req.matches[1].str().c_str());
            // Anything but exactly force=true is refused with 501, as WordPress does for media.
            if (req.get_param_value("force") != "true") {
                error(res, 501, "rest_trash_not_supported", "Media do not support trashing. Set 'force=true' to delete.");
                return;
            }
            // erase returns the number removed; listings that named the id keep it, and their
            // image address then ends in missing.
            if (!_media.erase(id)) {
                error(res, 404, "rest_post_invalid_id", "Invalid post ID.");
                return;
            }
            answer(res, QJsonObject{{"deleted", true}});
        });
    }

    RecordingHttpPeer _peer;
    // Guards every field below it; _peer has its own record and is not covered.
    mutable std::mutex _mutex;
    Hook _hook;
    Hook _afterHook;
    std::string _weightUnit;
    std::vector<Category> _categories;
    std::map<qint64, Listing> _listings;
    std::map<qint64, Medium> _media;
    // Counters are incremented before use, so the first category, listing and medium made get ids
    // 101, 901 and 71.
    qint64 _nextCategory = 100;
    qint64 _nextListing = 900;
    qint64 _nextMedium = 70;
};
