#pragma once

#include "platform/video_player.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <memory>

namespace qm {

// A gallery tile for a video: a still frame covering the tile and a play sign over it.
class VideoPoster : public QWidget {
    Q_OBJECT
public:
    explicit VideoPoster(const QString &path, QWidget *parent = nullptr);
    ~VideoPoster() override;

    void setPath(const QString &path);
    QString path() const { return _path; }
    bool isReady() const { return _ready; }
    // The frame shown; null while not ready.
    QImage frame() const;

Q_SIGNALS:
    // Each load that ends, ready or not.
    void loaded();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    static QCoro::Task<> load(QPointer<VideoPoster> self, QString path, int generation);
    void disposePlayer();

    QString _path;
    int _generation = 0;
    std::unique_ptr<VideoPlayer> _player;
    bool _ready = false;
};

} // namespace qm
