#include "connectors/store_connector.h"

namespace qm {

std::unique_ptr<StoreConnector> buildConnector(const StoreConnection &connection)
{
    switch (connection.platform) {
    case StorePlatform::woocommerce:
        throw StoreConnectorError(QStringLiteral("WooCommerce publishing is not available in this build"));
    case StorePlatform::shopify:
        throw StoreConnectorError(QStringLiteral("Shopify publishing is not available in this build"));
    case StorePlatform::korvane:
        throw StoreConnectorError(QStringLiteral("marketplace publishing is not available in this build"));
    }
    throw StoreConnectorError(QStringLiteral("unknown store platform"));
}

} // namespace qm
