#pragma once

#include <QCameraDevice>
#include <QDir>
#include <QEventLoop>
#include <QHash>
#include <QMediaDevices>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <optional>
#include <utility>

// Webcams that Qt Multimedia's GStreamer backend lists and opens as it does USB cameras, headless
// (the plug-in in tests/support/test_camera). Each plugged camera is a file "<key>.camera" in the
// rig's folder; unplugging one that streams fails its next frame as an unplugged V4L2 camera does.
//
// Make the rig before anything uses Qt Multimedia (GStreamer reads its plug-in path once), and
// keep it for the whole test run.
//
// What Qt 6.4 does with them, as it would with real cameras (the first two are checked in
// tests/platform/tst_test_camera.cpp):
// - a camera plugged before Qt first lists cameras is listed twice, and one copy outlives its unplug;
// - stream errors (unplugged, busy) reach QMediaRecorder::errorOccurred of a recorder in the session,
//   while QCamera stays active without an error;
// - a camera streams from the moment it joins a capture session (QCamera::start changes nothing), and
//   a video sink set after the camera may stay paused (no frames) or run without latency (late frames
//   dropped): set the sink first;
// - opening a QCameraDevice that has left QMediaDevices::videoInputs() crashes;
// - a slot on videoInputsChanged that asks for videoInputs() before Qt first listed cameras deadlocks.
class TestCameraRig {
public:
    // What the plug-in offers when plug() gets no formats: slow raw modes first, as UVC cameras list them.
    static constexpr const char *defaultFormats = "yuyv 1920x1080@5, yuyv 1280x720@10, yuyv 640x480@30, "
                                                  "mjpeg 1920x1080@30, mjpeg 1280x720@30, mjpeg 640x480@30";

    TestCameraRig()
    {
        const QByteArray path = qgetenv("GST_PLUGIN_PATH");
        setEnv("GST_PLUGIN_PATH", path.isEmpty() ? QByteArray(QUILLMAR_TEST_GST_PLUGINS)
                                                 : QByteArray(QUILLMAR_TEST_GST_PLUGINS ":") + path);
        setEnv("GST_REGISTRY", QUILLMAR_TEST_GST_REGISTRY);
        setEnv("QUILLMAR_TEST_CAMERAS", QFile::encodeName(_dir.path()));
    }

    ~TestCameraRig()
    {
        for (auto it = _saved.crbegin(); it != _saved.crend(); ++it) {
            if (it->second) qputenv(it->first.constData(), *it->second);
            else qunsetenv(it->first.constData());
        }
    }

    // One rig for the whole process, made on first use: make that happen before the application
    // object (a namespace-scope initialiser does).
    static TestCameraRig &shared()
    {
        static TestCameraRig rig;
        return rig;
    }

    TestCameraRig(const TestCameraRig &) = delete;
    TestCameraRig &operator=(const TestCameraRig &) = delete;

    QString folder() const { return _dir.path(); }

    // Plugs a camera, or replaces the one under that key (a new device when its name or formats
    // change). `formats` like "yuyv 640x480@30, mjpeg 1280x720@30"; empty for defaultFormats.
    [[nodiscard]] bool plug(const QString &key, const QString &name, const QString &formats = {})
    {
        Camera &camera = _cameras[key];
        camera.name = name;
        camera.formats = formats;
        return write(key, camera);
    }

    [[nodiscard]] bool unplug(const QString &key)
    {
        _cameras.remove(key);
        return QFile::remove(path(key));
    }

    // A busy camera stays listed but refuses to stream, like one another program holds.
    [[nodiscard]] bool setBusy(const QString &key, bool busy)
    {
        if (!_cameras.contains(key)) return false;
        Camera &camera = _cameras[key];
        camera.busy = busy;
        return write(key, camera);
    }

    // A stalled camera stays listed and streaming but sends no picture, as a hung sensor does,
    // until it is let go or unplugged.
    [[nodiscard]] bool setStalled(const QString &key, bool stalled)
    {
        const QString marker = QDir(_dir.path()).filePath(key + QStringLiteral(".stalled"));
        if (!stalled) return !QFile::exists(marker) || QFile::remove(marker);
        QFile file(marker);
        return file.open(QIODevice::WriteOnly);
    }

    // Waits, with the event loop running, until Qt lists `count` cameras called `name`.
    static bool waitForCameras(const QString &name, qsizetype count, int timeoutMs = 5000)
    {
        const auto reached = [&] {
            const QList<QCameraDevice> inputs = QMediaDevices::videoInputs();
            return std::count_if(inputs.cbegin(), inputs.cend(),
                                 [&](const QCameraDevice &device) { return device.description() == name; })
                == count;
        };
        if (reached()) return true;
        QMediaDevices devices;
        QEventLoop loop;
        QObject::connect(&devices, &QMediaDevices::videoInputsChanged, &loop, [&] {
            if (reached()) loop.quit();
        });
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        loop.exec();
        return reached();
    }

private:
    struct Camera {
        QString name;
        QString formats;
        bool busy = false;
    };

    QString path(const QString &key) const { return QDir(_dir.path()).filePath(key + QStringLiteral(".camera")); }

    // Written whole and renamed into place: the plug-in never reads half a file.
    bool write(const QString &key, const Camera &camera) const
    {
        QSaveFile file(path(key));
        if (!file.open(QIODevice::WriteOnly)) return false;
        QByteArray text = "name=" + camera.name.toUtf8() + '\n';
        if (!camera.formats.isEmpty()) text += "formats=" + camera.formats.toUtf8() + '\n';
        if (camera.busy) text += "busy=1\n";
        file.write(text);
        return file.commit();
    }

    void setEnv(const char *name, const QByteArray &value)
    {
        _saved.append({name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt});
        qputenv(name, value);
    }

    QTemporaryDir _dir;
    QHash<QString, Camera> _cameras;
    QList<std::pair<QByteArray, std::optional<QByteArray>>> _saved;
};
