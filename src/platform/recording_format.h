#pragma once

#include <QMediaFormat>
#include <QString>

#include <functional>
#include <optional>

namespace qm {

// The container and codec a clip is recorded in, and the file suffix that says so.
struct RecordingFormat {
    QMediaFormat::FileFormat container = QMediaFormat::UnspecifiedFormat;
    QMediaFormat::VideoCodec codec = QMediaFormat::VideoCodec::Unspecified;
    QString suffix;

    QMediaFormat mediaFormat() const;
    friend bool operator==(const RecordingFormat &, const RecordingFormat &) = default;
};

// Whether the system can encode video of this codec into this container.
using EncoderCheck = std::function<bool(QMediaFormat::FileFormat, QMediaFormat::VideoCodec)>;

// MPEG-4 with H.264 where the encoder exists (what every store and player takes), else the first
// pair this system encodes of Matroska/H.264, WebM/VP9, WebM/VP8, Matroska/VP8 and MPEG-4 with
// the older MPEG-4 video codec; none when it encodes none of them.
std::optional<RecordingFormat> chooseRecordingFormat(const EncoderCheck &encodes);

// The check against what Qt Multimedia's backend can encode here.
bool systemEncodes(QMediaFormat::FileFormat container, QMediaFormat::VideoCodec codec);

} // namespace qm
