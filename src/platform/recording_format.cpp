/*
 * Picks the container and codec a clip is recorded in by walking a fixed preference list and
 * keeping the first pair the given check accepts. systemEncodes is the check against what the
 * multimedia backend reports it can encode.
 */
#include "platform/recording_format.h"

#include <QList>

#include <array>

namespace qm {

QMediaFormat RecordingFormat::mediaFormat() const
{
    QMediaFormat format(container);
    format.setVideoCodec(codec);
    return format;
}

std::optional<RecordingFormat> chooseRecordingFormat(const EncoderCheck &encodes)
{
    using F = QMediaFormat::FileFormat;
    using C = QMediaFormat::VideoCodec;
    // Order is preference: a system encoding only VP8 gets WebM/VP8 with suffix webm and never
    // reaches Matroska/VP8.
    static const std::array<RecordingFormat, 6> preferred{{
        {F::MPEG4, C::H264, QStringLiteral("mp4")},
        {F::Matroska, C::H264, QStringLiteral("mkv")},
        {F::WebM, C::VP9, QStringLiteral("webm")},
        {F::WebM, C::VP8, QStringLiteral("webm")},
        {F::Matroska, C::VP8, QStringLiteral("mkv")},
        {F::MPEG4, C::MPEG4, QStringLiteral("mp4")},
    }};
    for (const RecordingFormat &format : preferred) {
        if (encodes(format.container, format.codec)) return format;
    }
    return std::nullopt;
}

bool systemEncodes(QMediaFormat::FileFormat container, QMediaFormat::VideoCodec codec)
{
    // isSupported() reads a format with no audio codec as unsupported: ask for the lists instead.
    if (!QMediaFormat().supportedFileFormats(QMediaFormat::Encode).contains(container)) return false;
    // The codec list is asked of a format set to this container, since the codecs offered depend
    // on it.
    return QMediaFormat(container).supportedVideoCodecs(QMediaFormat::Encode).contains(codec);
}

} // namespace qm
