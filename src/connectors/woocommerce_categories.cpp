/*
 * Resolves a WooCommerce category path such as "Shoes > Boots" to the id of its last level.
 * categoryId splits the path and walks it from the top. For each level not yet remembered for this
 * site, it calls childCategory, which searches the level's parent for that name and creates the
 * category when none matches. Each id found or made is remembered under the site and the
 * lower-cased path so far, so later products skip the lookups.
 */
#include "connectors/woocommerce_connector.h"

#include "connectors/connector_support.h"
#include "core/api_error.h"

#include <QBuffer>
#include <QStringList>

// The category walk: each level of "A > B > C" found under its parent by name, or made there.
namespace qm {

QCoro::Task<std::optional<qint64>> WooCommerceConnector::categoryId(QString path)
{
    // Blank levels are dropped: "Shoes >  > Boots" walks Shoes then Boots, and a blank path
    // returns no category.
    QStringList levels;
    for (const QString &level : path.split(QLatin1Char('>'))) {
        if (!level.trimmed().isEmpty()) levels << level.trimmed();
    }
    if (levels.isEmpty()) co_return std::nullopt;
    qint64 parent = 0;
    QString walked;
    for (const QString &level : levels) {
        // For "Shoes > Boots" the keys end in ">shoes" and then ">shoes>boots", so the same name
        // under different parents stays apart.
        walked += QLatin1Char('>') + level.toLower();
        // Category ids found or made, per site and lower-case path.
        const QString key = _root + QLatin1Char('\n') + walked;
        if (const auto known = rememberedStoreIds().constFind(key); known != rememberedStoreIds().constEnd()) {
            parent = *known;
            continue;
        }
        parent = co_await childCategory(level, parent);
        rememberedStoreIds().insert(key, parent);
    }
    co_return parent;
}

QCoro::Task<qint64> WooCommerceConnector::childCategory(QString name, qint64 parent)
{
    auto client = restClient(_root);
    HttpRequest find;
    find.path = QStringLiteral("/products/categories");
    // A parent of 0 limits the search to top-level categories.
    find.query = {{QStringLiteral("search"), name},
                  {QStringLiteral("parent"), QString::number(parent)},
                  {QStringLiteral("per_page"), QStringLiteral("100")}};
    const HttpResponse found = co_await client->send(std::move(find));
    for (const QJsonValue &entry : found.json().array()) {
        const QJsonObject category = entry.toObject();
        // The search can return more than the exact name. Only an entry with this parent and the
        // same decoded name, ignoring case, is taken.
        if (category.value(QStringLiteral("parent")).toInteger() != parent) continue;
        if (decodeHtml(memberText(category.value(QStringLiteral("name")))).compare(name, Qt::CaseInsensitive) != 0) continue;
        const qint64 id = category.value(QStringLiteral("id")).toInteger();
        if (id > 0) co_return id;
    }

    QBuffer body;
    body.open(QIODevice::WriteOnly);
    JsonWriter json(body);
    json.beginObject().member(QStringLiteral("name"), name);
    // A top-level category is sent without a parent.
    if (parent > 0) json.member(QStringLiteral("parent"), parent);
    json.endObject();
    HttpRequest create;
    create.method = HttpMethod::post;
    create.path = QStringLiteral("/products/categories");
    create.body = orderedJson(body.data());
    create.acceptedStatuses = {400};
    const HttpResponse made = co_await client->send(std::move(create));
    const QJsonObject answer = made.json().object();
    // Made meanwhile by someone else: WordPress names the existing term.
    const qint64 id = made.status == 400
                          ? answer.value(QStringLiteral("data")).toObject().value(QStringLiteral("resource_id")).toInteger()
                          : answer.value(QStringLiteral("id")).toInteger();
    // An id of 0 or below means the answer named neither a new id nor an existing term. A 400
    // becomes a refusal with that status; anything else is an unreadable answer.
    if (id <= 0) {
        const QString message = storeMessage(made.body);
        const QString text = QStringLiteral("The store refused the category \"%1\"%2")
                                 .arg(name, message.isEmpty() ? QString() : QStringLiteral(": ") + message);
        if (made.status == 400) throw ConnectorFailure(text, httpCause(400));
        throw AppFailure(text);
    }
    co_return id;
}

} // namespace qm
