/* Pictures of the test cameras. Both kinds cost next to nothing per frame, so that a benchmark of
 * the program's preview measures the program and not its test camera. */
#pragma once

#include <gst/gst.h>

G_BEGIN_DECLS

/* A YUY2 frame of moving colour bars: `frame` shifts a white marker across the picture. */
GstBuffer *qtc_draw_yuy2 (gint width, gint height, guint64 frame);

/* A loop of JPEG frames of that size, encoded once per process and shared by every source of that
 * size (the array and its buffers stay alive until the process ends). NULL when the encoder fails. */
const GPtrArray *qtc_jpeg_loop (gint width, gint height, GError ** error);

G_END_DECLS
