#pragma once

#include "platform/camera_capture.h"

#include <QHash>
#include <QStringList>

#include <memory>

namespace qm {

// Cameras without hardware, for demos and tests: a moving test picture as preview, 1920×1080
// pictures, and real clips recorded with ffmpeg's test source for as long as the recording ran.
// Opening or recording can be made to fail with a given error text.
class SyntheticCameraBackend : public CameraBackend, public std::enable_shared_from_this<SyntheticCameraBackend> {
public:
    struct Config {
        QStringList names{QStringLiteral("Bench AX-200"), QStringLiteral("USB Camera")};
        // Camera name -> error text of every open / every recording start.
        QHash<QString, QString> openFailures;
        QHash<QString, QString> recordFailures;
        // Where pictures and clips are written.
        QString outputDir;
        std::chrono::milliseconds settle{450};
    };

    explicit SyntheticCameraBackend(Config config);

    // From QUILLMAR_CAMERA_NAMES ("A;B"), QUILLMAR_CAMERA_FAIL_OPEN and QUILLMAR_CAMERA_FAIL_RECORD
    // ("name=text;name=text"), writing into the temporary folder.
    static Config configFromEnvironment();

    QCoro::Task<QList<CameraEntry>> listCameras() override;
    std::shared_ptr<CameraHandle> create(const CameraEntry &camera, CameraQuality quality, bool withAudio) override;
    std::chrono::milliseconds settleDelay() const override { return _config.settle; }

    const Config &config() const { return _config; }

private:
    Config _config;
};

// The capture facility chosen for this run: the synthetic one when QUILLMAR_CAMERA=synthetic.
std::shared_ptr<CameraBackend> cameraBackendFromEnvironment();

} // namespace qm
