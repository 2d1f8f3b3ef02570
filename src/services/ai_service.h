#pragma once

#include "providers/app_registry.h"
#include "services/platform_api_client.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QString>

#include <memory>

namespace qm {

// The program's only AI client: recognition of a product photo and try-on images, both answered
// by the platform service.
class AiService {
public:
    explicit AiService(AppRegistry &registry) : _registry(registry) {}

    // The "result" object of the recognition answer (title, description, category, brand, ...).
    // An answer without one fails with the service's "error" or "message" when it gave one
    // (HttpFailure), else with AppFailure "ai_no_result".
    QCoro::Task<QJsonObject> recognize(QString imageBase64, QString lang = QStringLiteral("zh"));
    // The "result" object of the try-on answer.
    QCoro::Task<QJsonObject> tryOn(QString garmentImageBase64, QString modelImageBase64);

    // The whole file in standard Base64 without line breaks; read off the main thread. Throws
    // AppFailure when the file cannot be read.
    static QCoro::Task<QString> fileToBase64(QString path);

private:
    QCoro::Task<QJsonObject> request(QString path, JsonMembers body);

    AppRegistry &_registry;
};

extern const Provider<std::shared_ptr<AiService>> aiServiceProvider;

} // namespace qm
