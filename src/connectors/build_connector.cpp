/*
 * Picks the store connector that matches a connection's platform and builds it from that
 * connection. The caller owns the returned connector.
 */
#include "connectors/shopify_connector.h"
#include "connectors/store_connector.h"
#include "connectors/woocommerce_connector.h"

#include "connectors/korvane_connector.h"

namespace qm {

std::unique_ptr<StoreConnector> buildConnector(const StoreConnection &connection)
{
    switch (connection.platform) {
    case StorePlatform::woocommerce:
        return WooCommerceConnector::fromStore(connection);
    case StorePlatform::shopify:
        return ShopifyConnector::fromStore(connection);
    case StorePlatform::korvane:
        return KorvaneConnector::fromStore(connection);
    }
    // Reached only when the platform value is none of the three listed.
    throw StoreConnectorError(QStringLiteral("unknown store platform"));
}

} // namespace qm
