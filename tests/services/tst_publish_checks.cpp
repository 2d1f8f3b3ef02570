// What keeps a product from going to a store.
#include "services/publish_checks.h"

#include <QTest>

using namespace qm;

class TestPublishChecks : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The rows fix the order of the checks: a photo first, then a title of at least three
    // characters after trimming, then a non-blank category. A try-on image counts as a photo and a
    // video does not. An empty code means no failure.
    void validation_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("category");
        QTest::addColumn<QStringList>("mediaTypes");
        QTest::addColumn<QString>("code");

        QTest::newRow("ready") << "Red scarf" << "Scarves" << QStringList{"photo"} << "";
        QTest::newRow("no media") << "Red scarf" << "Scarves" << QStringList{} << "missing_photo";
        QTest::newRow("only a video") << "Red scarf" << "Scarves" << QStringList{"video"} << "missing_photo";
        QTest::newRow("only try-on images") << "Red scarf" << "Scarves" << QStringList{"tryon"} << "";
        QTest::newRow("photo rule comes first") << "ab" << "" << QStringList{} << "missing_photo";
        QTest::newRow("two characters after trimming") << "  ab  " << "Scarves" << QStringList{"photo"} << "title_too_short";
        QTest::newRow("three characters") << " abc " << "Scarves" << QStringList{"photo"} << "";
        QTest::newRow("blank category") << "Red scarf" << "   " << QStringList{"photo"} << "missing_category";
    }

    void validation()
    {
        QFETCH(QString, title);
        QFETCH(QString, category);
        QFETCH(QStringList, mediaTypes);
        QFETCH(QString, code);
        LocalProduct product;
        product.id = QStringLiteral("p1");
        product.title = title;
        product.category = category;
        QList<LocalMedia> media;
        for (const QString &type : mediaTypes) {
            // Each media row uses its type as its id, and its position is its index in the list.
            media << LocalMedia{type, product.id, type, QStringLiteral("/photos/") + type + QStringLiteral(".jpg"), QString(),
                                int(media.size())};
        }
        QCOMPARE(validateForPublish(product, media).value_or(QString()), code);
    }
};

QTEST_GUILESS_MAIN(TestPublishChecks)
#include "tst_publish_checks.moc"
