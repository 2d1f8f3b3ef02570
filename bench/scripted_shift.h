#pragma once

// A scripted shift on the real workstation page: for each item the operator scans a location and
// an SKU label (keys 5 ms apart + Enter), weighs, takes a photo and submits to a local marketplace;
// the next item's labels are scanned while the publish still runs, as a fast operator does. It
// reports the program's own wait per item - from the Submit click to the confirmation, and from
// the confirmation to "ready for the next scan" (not busy, nothing held, the scan field focused) -
// and the scans that did not reach the stored product.
#include "core/camera_hub.h"
#include "data/catalogue.h"
#include "features/workstation/form_card.h"
#include "features/workstation/panels/photo_camera_panel.h"
#include "features/workstation/workstation_screen.h"
#include "providers/app_providers.h"
#include "theme/ws_action_button.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <string>
#include <functional>
#include <vector>

#include "support/local_marketplace.h"
#include "support/scanner_keys.h"
#include "support/socat_pair.h"
#include "support/wait_task.h"
#include "support/workstation_window.h"

namespace shift {

using namespace qm;

struct Result {
    std::vector<double> waitsMs;
    int lostScans = 0;
    int published = 0;
    QString failure;
};

inline QString locationOf(int item)
{
    return QStringLiteral("A%1").arg(item % 1000, 3, 10, QLatin1Char('0'));
}

inline QString skuOf(int item)
{
    return QStringLiteral("SHIFT-%1").arg(item, 4, 10, QLatin1Char('0'));
}

inline bool waitFor(const std::function<bool()> &done, int timeoutMs = 20000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs) return false;
        QTest::qWait(1);
    }
    return true;
}

inline QWidget *visibleConfirmOk(QWidget *window)
{
    for (QWidget *button : window->findChildren<QWidget *>(QStringLiteral("wsConfirmOk"))) {
        if (button->isVisible()) return button;
    }
    return nullptr;
}

inline Result run(int items)
{
    Result result;
    LocalMarketplace market;
    QTemporaryDir ports;
    SocatPair socat(ports.path());
    if (!socat.start()) {
        result.failure = QStringLiteral("socat did not start");
        return result;
    }

    AppRegistry registry;
    const std::shared_ptr<Catalogue> db = waitTask(registry.future(databaseProvider));
    const QString storeId = QStringLiteral("shift-market");
    StoreConnection store;
    store.id = storeId;
    store.platform = StorePlatform::korvane;
    store.label = QStringLiteral("Market");
    store.baseUrl = market.url().toString();
    store.credentialsJson = QStringLiteral("{\"token\":\"%1\"}").arg(QLatin1String(LocalMarketplace::kToken));
    store.createdAt = QDateTime::currentMSecsSinceEpoch();
    waitTask(db->insertStore(store));
    registry.invalidate(storesProvider);
    const auto scale = registry.read(scaleServiceProvider);
    scale->open(socat.scalePath());

    WorkstationScreen *page = nullptr;
    const std::unique_ptr<QWidget> shown = showWorkstation(registry, page);
    QWidget &window = *shown;
    window.activateWindow();
    ProductFormCard *card = page->formCard();
    if (!waitFor([&] { return page->isStarted() && page->photoPanel()->controller() != nullptr && card->storeBox()->count() == 2 &&
                              QApplication::focusWidget() == card->locationField(); })) {
        result.failure = QStringLiteral("the workstation did not start");
        return result;
    }
    page->chooseStore(storeId);
    page->editField(FormField::title, QStringLiteral("Shift item"));
    page->editField(FormField::category, QStringLiteral("Clothing & Apparel > Bags"));

    const auto scanItem = [](int item) {
        typeScan(locationOf(item));
        typeScan(skuOf(item));
    };
    scanItem(0);
    for (int item = 0; item < items; ++item) {
        // The operator's part: the labels are in, now weight, photo and the name.
        if (!waitFor([&] { return page->form().sku == skuOf(item) && page->form().location == locationOf(item); })) {
            result.failure = QStringLiteral("item %1 did not get its labels").arg(item);
            return result;
        }
        const QByteArray frame = QStringLiteral("+001.%1000.00lb\r\n").arg(10 + item % 80, 2, 10, QLatin1Char('0')).toLatin1();
        // Enough agreeing readings for a stable weight.
        for (int i = 0; i < 6; ++i) socat.write(frame);
        if (!waitFor([&] { return scale->lastReading().has_value(); })) {
            result.failure = QStringLiteral("no scale reading");
            return result;
        }
        QTest::mouseClick(window.findChild<WsActionButton *>(QStringLiteral("wsWeighButton")), Qt::LeftButton);
        QTest::mouseClick(window.findChild<WsActionButton *>(QStringLiteral("wsPhotoButton")), Qt::LeftButton);
        if (!waitFor([&] { return page->form().media.size() == 1 && page->form().weight > 0; })) {
            result.failure = QStringLiteral("item %1 got no photo or weight").arg(item);
            return result;
        }
        card->titleField()->setText(QStringLiteral("Shift item %1").arg(item));

        QElapsedTimer timer;
        timer.start();
        QTest::mouseClick(card->submitButton(), Qt::LeftButton);
        if (!waitFor([&] { return visibleConfirmOk(&window) != nullptr; })) {
            result.failure = QStringLiteral("item %1: no confirmation").arg(item);
            return result;
        }
        const double toConfirm = timer.nsecsElapsed() / 1e6;
        QTest::mouseClick(visibleConfirmOk(&window), Qt::LeftButton);
        timer.restart();
        // Watched from the event loop, so that the operator's scanning meanwhile is not counted.
        double readyMs = -1;
        QTimer watch;
        watch.setInterval(1);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            const bool ready = !page->isBusy() && !page->isSubmitting() && page->heldScans().isEmpty() &&
                               QApplication::focusWidget() == card->locationField();
            if (ready && readyMs < 0) readyMs = timer.nsecsElapsed() / 1e6;
        });
        watch.start();
        if (item + 1 < items) scanItem(item + 1);
        if (!waitFor([&] { return readyMs >= 0; })) {
            result.failure = QStringLiteral("item %1 never finished").arg(item);
            return result;
        }
        watch.stop();
        result.waitsMs.push_back(toConfirm + readyMs);
        if (!page->submitAlert() || page->submitAlertIsError()) {
            result.failure = QStringLiteral("item %1 failed: %2").arg(item).arg(page->submitAlert().value_or(QString()));
            return result;
        }
    }
    scale->close();

    // Every scan must have reached its stored product.
    const QList<LocalProduct> stored = waitTask(db->listProducts());
    for (int item = 0; item < items; ++item) {
        const auto found = std::find_if(stored.cbegin(), stored.cend(), [&](const LocalProduct &p) { return p.sku == skuOf(item); });
        if (found == stored.cend()) {
            result.lostScans += 2;
            continue;
        }
        if (found->locationCode != locationOf(item)) ++result.lostScans;
        if (found->status == ProductStatus::published) ++result.published;
    }
    return result;
}

} // namespace shift
