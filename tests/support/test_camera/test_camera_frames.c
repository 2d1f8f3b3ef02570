/*
 * Makes the test cameras' pictures. Raw YUY2 frames are drawn on demand from one computed row.
 * JPEG frames come from a short loop that a GStreamer pipeline encodes once per size. The loops
 * are cached process-wide in a hash table from "WxH" to arrays of buffers, created lazily under
 * loops_lock. A source picks its JPEG frame by its frame counter modulo the loop length.
 */
#include "test_camera_frames.h"

#include <gst/app/gstappsink.h>
#include <string.h>

/* A source cycles through these, so frame 45 shows loop frame 15. */
#define JPEG_LOOP_FRAMES 30

typedef struct {
  guint8 y, u, v;
} Yuv;

/* BT.601 studio-range bars: white, yellow, cyan, green, magenta, red, blue, black. */
static const Yuv bars[] = {
  {235, 128, 128}, {210, 16, 146}, {170, 166, 16}, {145, 54, 34},
  {106, 202, 222}, {81, 90, 240}, {41, 240, 110}, {16, 128, 128},
};

GstBuffer *
qtc_draw_yuy2 (gint width, gint height, guint64 frame)
{
  /* YUY2 packs two pixels into four bytes, so a row takes two bytes per pixel. */
  const gsize stride = (gsize) width * 2;
  GstBuffer *buffer = gst_buffer_new_allocate (NULL, stride * height, NULL);
  GstMapInfo map;

  if (!gst_buffer_map (buffer, &map, GST_MAP_WRITE)) {
    gst_buffer_unref (buffer);
    return NULL;
  }
  /* One row is drawn and copied down: every row shows the same bars and marker. */
  const gint marker_width = MAX (width / 40, 2) & ~1;
  /* The marker moves width/60 pixels a frame (at least 2), wraps at the width and stays even; at
     width 640 it steps 10, so frame 70 puts it at 700 % 640 = 60. */
  const gint marker_x = (gint) ((frame * (guint64) MAX (width / 60, 2)) % (guint64) width) & ~1;
  guint8 *row = map.data;
  for (gint x = 0; x < width; x += 2) {
    const gboolean marker = x >= marker_x && x < marker_x + marker_width;
    /* The bar index is x * 8 / width, so at width 640 the pixel pair at x = 80 falls in bar 1; bar
       luma is dimmed to three quarters plus 4 (white 235 becomes 180) so the full-white marker
       stands out. */
    const Yuv c = marker ? (Yuv) {235, 128, 128} : bars[(gsize) x * G_N_ELEMENTS (bars) / width];
    const guint8 y = marker ? c.y : (guint8) (c.y * 3 / 4 + 4);
    guint8 *p = row + (gsize) x * 2;
    /* Byte order is Y0 U Y1 V; both pixels of the pair get the same luma, so a pair is one colour. */
    p[0] = y;
    p[1] = c.u;
    p[2] = y;
    p[3] = c.v;
  }
  for (gint line = 1; line < height; ++line)
    memcpy (map.data + stride * line, row, stride);
  gst_buffer_unmap (buffer, &map);
  return buffer;
}

static GMutex loops_lock;
static GHashTable *loops;       /* "WxH" -> GPtrArray of GstBuffer */

static GPtrArray *
encode_loop (gint width, gint height, GError ** error)
{
  /* 4:2:2 like the MJPEG of UVC webcams; the bars move so that every frame differs. */
  g_autofree gchar *description = g_strdup_printf ("videotestsrc num-buffers=%d pattern=smpte "
      "horizontal-speed=%d ! video/x-raw,format=Y42B,width=%d,height=%d,framerate=30/1 ! "
      "jpegenc quality=85 ! appsink name=out sync=false", JPEG_LOOP_FRAMES, MAX (width / 60, 2),
      width, height);
  GstElement *pipeline = gst_parse_launch (description, error);
  if (!pipeline)
    return NULL;

  GstElement *sink = gst_bin_get_by_name (GST_BIN (pipeline), "out");
  GPtrArray *frames = g_ptr_array_new_with_free_func ((GDestroyNotify) gst_buffer_unref);
  gst_element_set_state (pipeline, GST_STATE_PLAYING);
  GstSample *sample;
  /* Pulls until end of stream, or until no sample arrives for 20 seconds; either way the pull
     returns NULL. */
  while ((sample = gst_app_sink_try_pull_sample (GST_APP_SINK (sink), 20 * GST_SECOND))) {
    g_ptr_array_add (frames, gst_buffer_ref (gst_sample_get_buffer (sample)));
    gst_sample_unref (sample);
  }
  /* The loop counts as failed when it stopped short of end of stream or got nothing; the bus's
     error is passed on if there is one, and the array is cleared so NULL is returned. */
  if (!gst_app_sink_is_eos (GST_APP_SINK (sink)) || frames->len == 0) {
    GstBus *bus = gst_element_get_bus (pipeline);
    GstMessage *message = gst_bus_pop_filtered (bus, GST_MESSAGE_ERROR);
    if (message) {
      GError *failure = NULL;
      gst_message_parse_error (message, &failure, NULL);
      g_propagate_error (error, failure);
      gst_message_unref (message);
    } else {
      g_set_error (error, GST_CORE_ERROR, GST_CORE_ERROR_FAILED, "JPEG encoder gave no frames");
    }
    gst_object_unref (bus);
    g_clear_pointer (&frames, g_ptr_array_unref);
  }
  /* The kept buffers hold their own references, so the pipeline is torn down whether or not the
     loop succeeded. */
  gst_element_set_state (pipeline, GST_STATE_NULL);
  gst_object_unref (sink);
  gst_object_unref (pipeline);
  return frames;
}

const GPtrArray *
qtc_jpeg_loop (gint width, gint height, GError ** error)
{
  /* On a cache insert, g_steal_pointer hands the key to the table; otherwise autofree releases it.
     The table has no free functions, so keys and loops stay for the life of the process. */
  g_autofree gchar *key = g_strdup_printf ("%dx%d", width, height);

  /* Held while encoding: a second source of the same size waits for this loop instead of
   * encoding its own. */
  g_mutex_lock (&loops_lock);
  if (!loops)
    loops = g_hash_table_new (g_str_hash, g_str_equal);
  GPtrArray *frames = g_hash_table_lookup (loops, key);
  if (!frames) {
    /* A failed encode is not cached, so the next call for that size tries again. */
    frames = encode_loop (width, height, error);
    if (frames)
      g_hash_table_insert (loops, g_steal_pointer (&key), frames);
  }
  g_mutex_unlock (&loops_lock);
  return frames;
}
