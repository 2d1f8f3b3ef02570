/* quillmartestcamerasrc: a live source that behaves like a V4L2 webcam. */
#pragma once

#include <gst/base/gstpushsrc.h>

G_BEGIN_DECLS

#define QTC_TYPE_CAMERA_SRC (qtc_camera_src_get_type ())
G_DECLARE_FINAL_TYPE (QtcCameraSrc, qtc_camera_src, QTC, CAMERA_SRC, GstPushSrc)

G_END_DECLS
