#pragma once

#include "platform/camera_capture.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QStringList>

#include <chrono>
#include <memory>

// Cameras made of memory: a test lists them, decides which quality levels fail to open and with
// what, and reads back what was opened and disposed.
class FakeCameraBackend : public qm::CameraBackend, public std::enable_shared_from_this<FakeCameraBackend> {
public:
    QList<qm::CameraEntry> cameras;
    // Camera name -> the levels that fail to initialise with a camera error.
    QHash<QString, QSet<qm::CameraQuality>> failingLevels;
    // Camera names whose initialisation fails with an error that is not a camera error.
    QSet<QString> brokenNames;
    QStringList created;  // "name@level" per handle made
    QStringList opened;   // "name@level" per initialise that worked
    QStringList disposed; // names, one per dispose
    int listings = 0;

    static QList<qm::CameraQuality> allLevels()
    {
        return {qm::CameraQuality::high, qm::CameraQuality::veryHigh, qm::CameraQuality::medium, qm::CameraQuality::low};
    }
    void failAll(const QString &name)
    {
        for (qm::CameraQuality q : allLevels()) failingLevels[name].insert(q);
    }

    QCoro::Task<QList<qm::CameraEntry>> listCameras() override
    {
        ++listings;
        // A copy: GCC 12 moves a member named in co_return, which emptied the list after the
        // first listing.
        QList<qm::CameraEntry> listed = cameras;
        co_return listed;
    }
    std::shared_ptr<qm::CameraHandle> create(const qm::CameraEntry &camera, qm::CameraQuality quality, bool) override
    {
        created << QStringLiteral("%1@%2").arg(camera.name).arg(int(quality));
        return std::make_shared<Handle>(shared_from_this(), camera.name, quality);
    }
    std::chrono::milliseconds settleDelay() const override { return std::chrono::milliseconds(5); }

    class Handle : public qm::CameraHandle {
    public:
        Handle(std::shared_ptr<FakeCameraBackend> backend, QString name, qm::CameraQuality quality)
            : _backend(std::move(backend)), _name(std::move(name)), _quality(quality)
        {
        }
        QCoro::Task<> initialize() override
        {
            if (_backend->brokenNames.contains(_name)) throw std::runtime_error("driver crashed");
            if (_backend->failingLevels.value(_name).contains(_quality)) {
                throw qm::CameraError(QStringLiteral("CameraAccessDenied"), _name + QStringLiteral(" refused"));
            }
            _initialized = true;
            _backend->opened << QStringLiteral("%1@%2").arg(_name).arg(int(_quality));
            co_return;
        }
        QCoro::Task<> dispose() override
        {
            _backend->disposed << _name;
            _initialized = false;
            co_return;
        }
        bool isInitialized() const override { return _initialized; }
        QCoro::Task<QString> takePicture() override { co_return QString(); }
        QCoro::Task<> startRecording() override
        {
            _recording = true;
            co_return;
        }
        QCoro::Task<QString> stopRecording() override
        {
            _recording = false;
            ++stops;
            co_return QString();
        }
        bool isRecording() const override { return _recording; }
        QSize previewSize() const override { return {}; }

        const QString &name() const { return _name; }
        int stops = 0;

    private:
        std::shared_ptr<FakeCameraBackend> _backend;
        QString _name;
        qm::CameraQuality _quality;
        bool _initialized = false;
        bool _recording = false;
    };
};
