/*
 * Decides where a request may be sent and what a redirect may carry. isSendable() admits only
 * valid http or https addresses that have a host. sameOrigin() compares scheme, host and effective
 * port. withoutCredentials() strips user info and named credential parameters from an address
 * while leaving its other query pairs untouched.
 */
#include "core/http_redirect.h"

#include <QStringList>

#include <algorithm>
#include <iterator>

namespace qm {

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool isSendable(const QUrl &address)
{
    const QString scheme = address.scheme();
    return address.isValid() && !address.host().isEmpty() &&
           (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

bool sameOrigin(const QUrl &a, const QUrl &b)
{
    const auto port = [](const QUrl &url) { return url.port(url.scheme() == QLatin1String("https") ? 443 : 80); };
    return a.scheme() == b.scheme() && a.host() == b.host() && port(a) == port(b);
}

namespace {

// A short list by name: a redirect that needs one of these at another origin fails there,
// which is what it should do.
constexpr QLatin1StringView credentialParameters[] = {
    QLatin1StringView("consumer_key"), QLatin1StringView("consumer_secret"), QLatin1StringView("oauth_consumer_key"),
    QLatin1StringView("oauth_token"),  QLatin1StringView("oauth_signature"), QLatin1StringView("token"),
    QLatin1StringView("access_token"), QLatin1StringView("refresh_token"),   QLatin1StringView("api_key"),
    QLatin1StringView("apikey"),       QLatin1StringView("client_secret"),   QLatin1StringView("password"),
};

bool isCredentialParameter(const QString &name)
{
    // Case-insensitive, so "Token" and "API_KEY" are caught as well.
    return std::any_of(std::begin(credentialParameters), std::end(credentialParameters),
                       [&](QLatin1StringView known) { return name.compare(known, Qt::CaseInsensitive) == 0; });
}

} // namespace

QUrl withoutCredentials(QUrl address)
{
    address.setUserInfo(QString());
    if (!address.hasQuery()) return address;
    QStringList kept;
    // Works on the fully encoded query so kept pairs go back byte for byte. Only the name before
    // the first "=" is decoded for the check, so a percent-encoded credential name is still
    // dropped.
    const QString query = address.query(QUrl::FullyEncoded);
    for (const QString &pair : query.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
        const QString name = QUrl::fromPercentEncoding(pair.section(QLatin1Char('='), 0, 0).toUtf8());
        if (!isCredentialParameter(name)) kept << pair;
    }
    // Dropping every pair removes the query entirely instead of leaving an empty one.
    if (kept.isEmpty()) address.setQuery(QString());
    else address.setQuery(kept.join(QLatin1Char('&')), QUrl::StrictMode);
    return address;
}

} // namespace qm
