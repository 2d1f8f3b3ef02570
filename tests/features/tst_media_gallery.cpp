#include <QtTest>

class TstMediaGallery : public QObject {
    Q_OBJECT
};

QTEST_MAIN(TstMediaGallery)
#include "tst_media_gallery.moc"
