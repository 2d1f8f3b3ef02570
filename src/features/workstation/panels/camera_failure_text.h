#pragma once

#include "core/async.h"
#include "platform/camera_capture.h"

#include <QString>

#include <exception>

namespace qm {

// The operator-facing text of a camera failure.
inline QString cameraFailureText(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const CameraError &e) {
        return e.description();
    } catch (...) {
        return describeException(std::current_exception());
    }
}

} // namespace qm
