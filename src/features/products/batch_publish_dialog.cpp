/*
 * Builds the batch-publish pop-up: a body with the product count, store tick boxes, a hint shown
 * while no store is ticked, a video check box, and Cancel and Start. The widgets write into a
 * shared `answer` as the operator acts. The function then awaits `showWsPopup` until the pop-up
 * closes. It returns the answer only when Start set `confirmed`, and Start does that only with at
 * least one store ticked.
 */
#include "features/products/batch_publish_dialog.h"

#include "features/common/store_choice.h"
#include "theme/workstation_theme.h"
#include "theme/ws_action_button.h"
#include "theme/ws_popup.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <memory>

namespace qm {

QCoro::Task<std::optional<BatchPublishChoice>> askBatchPublish(QWidget *anchor, L10n l10n, QList<StoreConnection> stores,
                                                               int count, BatchPublishChoice preset)
{
    // The answer outlives the content, which the pop-up deletes when it closes.
    auto answer = std::make_shared<BatchPublishChoice>(preset);
    // Only Start sets this; Cancel or closing the pop-up any other way leaves it false.
    auto confirmed = std::make_shared<bool>(false);

    // Created without a parent and handed to `showWsPopup` below.
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("batchPublishDialog"));
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(4, 0, 4, 4);
    layout->setSpacing(12);

    // The `n` placeholder receives the number of products.
    auto *body = new QLabel(l10n.t(QStringLiteral("products.publish_body"), {{QStringLiteral("n"), QString::number(count)}}),
                            content);
    body->setObjectName(QStringLiteral("batchPublishBody"));
    body->setWordWrap(true);
    body->setFont(wsFont(14));
    layout->addWidget(body);

    auto *storeLabel = new QLabel(l10n.t(QStringLiteral("products.publish_store")), content);
    storeLabel->setFont(wsFont(13, QFont::DemiBold));
    // The same `none` text goes to every `present` call, here and in `follow`.
    const QString none = l10n.t(QStringLiteral("ws.store_none"));
    auto *store = new StoreChoice(content);
    store->setObjectName(QStringLiteral("batchPublishStore"));
    // The tick boxes first, so that they come first on Tab and take the focus when the dialog opens.
    store->present(stores, preset.storeIds, none);
    layout->addWidget(storeLabel);
    layout->addWidget(store);
    auto *pick = new QLabel(l10n.t(QStringLiteral("products.publish_pick_store")), content);
    pick->setObjectName(QStringLiteral("batchPublishPickStore"));
    pick->setFont(wsFont(13));
    pick->setStyleSheet(QStringLiteral("color:#F44336;"));
    layout->addWidget(pick);

    auto *video = new QCheckBox(l10n.t(QStringLiteral("products.publish_include_video")), content);
    video->setObjectName(QStringLiteral("batchPublishVideo"));
    video->setFont(wsFont(14));
    video->setChecked(preset.includeVideo);
    // The check box writes straight into the shared answer; `content` is the context, so this
    // connection ends when the pop-up deletes it.
    QObject::connect(video, &QCheckBox::toggled, content, [answer](bool on) { answer->includeVideo = on; });
    layout->addWidget(video);

    auto *row = new QHBoxLayout;
    row->setSpacing(10);
    row->addStretch(1);
    auto *cancel = new WsActionButton(l10n.t(QStringLiteral("ws.warn_cancel")), WsActionTone::ghost, content);
    cancel->setObjectName(QStringLiteral("batchPublishCancel"));
    cancel->setMinimumWidth(96);
    // Closes without setting `confirmed`, so the call yields nothing.
    cancel->setAction([content] { closeWsPopupOf(content); });
    auto *start = new WsActionButton(l10n.t(QStringLiteral("products.publish_start")), WsActionTone::blue, content);
    start->setObjectName(QStringLiteral("batchPublishStart"));
    start->setMinimumWidth(96);
    start->setAction([content, confirmed, answer] {
        // Start is disabled while no store is ticked, and this check refuses the same case again.
        if (answer->storeIds.isEmpty()) return;
        *confirmed = true;
        closeWsPopupOf(content);
    });
    row->addWidget(cancel);
    row->addWidget(start);
    // Queuing for no store does nothing: Start waits for a tick.
    const auto follow = [store, stores, none, start, pick, answer](const QStringList &ids) {
        answer->storeIds = ids;
        store->present(stores, ids, none);
        start->setEnabled(!ids.isEmpty());
        pick->setVisible(ids.isEmpty());
    };
    QObject::connect(store, &StoreChoice::chosenChanged, content, follow);
    // Brings Start and the hint in line with the preset; an empty preset opens with Start disabled
    // and the hint visible.
    follow(preset.storeIds);
    layout->addSpacing(6);
    layout->addLayout(row);

    WsPopupOptions options;
    options.iconName = QStringLiteral("cloud_upload_outlined");
    options.maxWidth = 420;
    options.fitContent = true;
    co_await showWsPopup(anchor, content, l10n.t(QStringLiteral("products.publish_title")), options);
    // No answer unless Start closed the pop-up.
    if (!*confirmed) co_return std::nullopt;
    const BatchPublishChoice choice = *answer;
    co_return choice;
}

} // namespace qm
