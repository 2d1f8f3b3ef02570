#pragma once

#include <QUrl>

namespace qm {

// Where the HTTP client may send a request, first or after a redirect.

bool isRedirect(int status);
// http or https, with a host.
bool isSendable(const QUrl &address);
// Same scheme, host and port (a missing port is the scheme's default).
bool sameOrigin(const QUrl &a, const QUrl &b);

// The request headers that carry credentials meant for one origin.
inline constexpr const char *credentialHeaders[] = {"Authorization", "Proxy-Authorization", "Cookie", "User-Cookie",
                                                    "X-Shopify-Access-Token"};
// The address without user info and without the query parameters that carry credentials
// (WooCommerce keys, tokens, passwords); the parameters that stay keep their encoding.
QUrl withoutCredentials(QUrl address);

} // namespace qm
