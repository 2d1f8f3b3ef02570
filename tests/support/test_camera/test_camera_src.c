/*
 * Implements a live push source that behaves like a UVC webcam driven by control files. start
 * reads the camera's file and fixes the offered formats and busy flag; set_caps refuses a busy
 * camera, then fixes size and rate and, for JPEG, the shared frame loop; create paces frames on
 * the pipeline clock. Before each frame create checks that the control file still exists and
 * whether a "<key>.stalled" file holds frames back. unlock and unlock_stop break a pending clock
 * wait on flush through clock_id and flushing, which have their own mutex apart from the object
 * lock.
 */
#include "test_camera_src.h"

#include "test_camera_config.h"
#include "test_camera_frames.h"

#include <glib/gstdio.h>
#include <unistd.h>

GST_DEBUG_CATEGORY_EXTERN (qtc_debug);
#define GST_CAT_DEFAULT qtc_debug

/* A UVC webcam's first frame comes a while after its stream starts, never at once. */
#define STARTUP (150 * GST_MSECOND)

struct _QtcCameraSrc {
  GstPushSrc parent;

  /* properties */
  gchar *key;
  /* When set, replaces the control file's format list. */
  gchar *formats_text;
  /* When unset, the folder comes from the environment. */
  gchar *folder_prop;

  /* between start and stop */
  gchar *path;
  gchar *stall_path;            /* "<key>.stalled": while it exists no frame comes */
  /* The list parsed at start, which get_caps offers while the source runs. */
  GArray *formats;
  /* Read once at start, so a later edit of busy counts only at the next start. */
  gboolean busy;

  /* after negotiation */
  QtcFormat format;
  gboolean negotiated;
  /* One frame in nanoseconds; 30000/1001 gives 33,366,666. */
  GstClockTime duration;
  /* Borrowed from the process-wide cache and never freed here. */
  const GPtrArray *jpeg_frames;
  /* Counts every frame slot, dropped and stalled ones included, and picks the JPEG loop frame and
     the YUY2 marker position. */
  guint64 frame;
  GstClockTime next_time;       /* running time of the next frame */

  GMutex lock;                  /* guards clock_id and flushing against unlock() */
  GstClockID clock_id;
  gboolean flushing;
};

G_DEFINE_TYPE (QtcCameraSrc, qtc_camera_src, GST_TYPE_PUSH_SRC)

enum {
  PROP_0,
  PROP_KEY,
  PROP_FORMATS,
  PROP_FOLDER,
};

static GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE ("src", GST_PAD_SRC,
    GST_PAD_ALWAYS,
    GST_STATIC_CAPS ("video/x-raw, format = (string) YUY2, width = (int) [ 2, 8192 ], "
        "height = (int) [ 1, 8192 ], framerate = (fraction) [ 1/1, 240/1 ]; "
        "image/jpeg, width = (int) [ 1, 8192 ], height = (int) [ 1, 8192 ], "
        "framerate = (fraction) [ 1/1, 240/1 ]"));

static void
qtc_camera_src_set_property (GObject * object, guint id, const GValue * value, GParamSpec * pspec)
{
  QtcCameraSrc *self = QTC_CAMERA_SRC (object);

  switch (id) {
    case PROP_KEY:
      g_free (self->key);
      self->key = g_value_dup_string (value);
      break;
    case PROP_FORMATS:
      g_free (self->formats_text);
      self->formats_text = g_value_dup_string (value);
      break;
    case PROP_FOLDER:
      g_free (self->folder_prop);
      self->folder_prop = g_value_dup_string (value);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID (object, id, pspec);
  }
}

static void
qtc_camera_src_get_property (GObject * object, guint id, GValue * value, GParamSpec * pspec)
{
  QtcCameraSrc *self = QTC_CAMERA_SRC (object);

  switch (id) {
    case PROP_KEY:
      g_value_set_string (value, self->key);
      break;
    case PROP_FORMATS:
      g_value_set_string (value, self->formats_text);
      break;
    case PROP_FOLDER:
      g_value_set_string (value, self->folder_prop);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID (object, id, pspec);
  }
}

static GstCaps *
qtc_camera_src_get_caps (GstBaseSrc * base, GstCaps * filter)
{
  QtcCameraSrc *self = QTC_CAMERA_SRC (base);
  GstCaps *caps = NULL;

  /* While the source runs, the parsed list is offered; before start only the formats property is
     parsed, and if it is unset or invalid the template caps are offered. */
  GST_OBJECT_LOCK (self);
  if (self->formats) {
    caps = qtc_formats_to_caps (self->formats);
  } else if (self->formats_text) {
    GArray *formats = qtc_parse_formats (self->formats_text, NULL);
    if (formats) {
      caps = qtc_formats_to_caps (formats);
      g_array_unref (formats);
    }
  }
  GST_OBJECT_UNLOCK (self);
  if (!caps)
    caps = gst_pad_get_pad_template_caps (GST_BASE_SRC_PAD (base));
  if (filter) {
    /* INTERSECT_FIRST keeps the filter's order of preference. */
    GstCaps *both = gst_caps_intersect_full (filter, caps, GST_CAPS_INTERSECT_FIRST);
    gst_caps_unref (caps);
    caps = both;
  }
  return caps;
}

static gboolean
qtc_camera_src_start (GstBaseSrc * base)
{
  QtcCameraSrc *self = QTC_CAMERA_SRC (base);
  /* The folder property wins over the environment. */
  g_autofree gchar *folder = qtc_control_folder (self->folder_prop);

  if (!folder || !self->key || !*self->key) {
    GST_ELEMENT_ERROR (self, RESOURCE, NOT_FOUND, ("No test camera chosen."),
        ("set \"key\", and \"folder\" or " QTC_FOLDER_ENV));
    return FALSE;
  }
  g_autoptr (QtcCamera) camera = qtc_camera_load (folder, self->key);
  if (!camera) {
    GST_ELEMENT_ERROR (self, RESOURCE, NOT_FOUND, ("Cannot identify device '%s'.", self->key),
        ("no control file " QTC_FILE_SUFFIX " in %s", folder));
    return FALSE;
  }
  g_autoptr (GError) error = NULL;
  /* The formats property wins over the control file's list. */
  GArray *formats = qtc_parse_formats (self->formats_text ? self->formats_text : camera->formats,
      &error);
  if (!formats) {
    GST_ELEMENT_ERROR (self, RESOURCE, SETTINGS, ("Test camera '%s' has no valid formats.",
            self->key), ("%s", error->message));
    return FALSE;
  }
  /* These fields are set under the object lock because get_caps reads formats from other threads;
     next_time is reset so the first wait adds the startup delay. */
  GST_OBJECT_LOCK (self);
  self->path = qtc_camera_path (folder, self->key);
  /* For key "front" the stall file is "<folder>/front.stalled". */
  g_autofree gchar *stall_name = g_strconcat (self->key, ".stalled", NULL);
  self->stall_path = g_build_filename (folder, stall_name, NULL);
  self->formats = formats;
  self->busy = camera->busy;
  self->negotiated = FALSE;
  self->frame = 0;
  self->next_time = GST_CLOCK_TIME_NONE;
  GST_OBJECT_UNLOCK (self);
  return TRUE;
}

static gboolean
qtc_camera_src_stop (GstBaseSrc * base)
{
  QtcCameraSrc *self = QTC_CAMERA_SRC (base);

  GST_OBJECT_LOCK (self);
  g_clear_pointer (&self->path, g_free);
  g_clear_pointer (&self->stall_path, g_free);
  g_clear_pointer (&self->formats, g_array_unref);
  self->negotiated = FALSE;
  /* Only the pointer is dropped; the cache keeps the loop. */
  self->jpeg_frames = NULL;
  GST_OBJECT_UNLOCK (self);
  return TRUE;
}

/* Like a V4L2 camera, the format is set when the stream starts: a camera held by another program
 * refuses it. */
static gboolean
qtc_camera_src_set_caps (GstBaseSrc * base, GstCaps * caps)
{
  QtcCameraSrc *self = QTC_CAMERA_SRC (base);
  const GstStructure *s = gst_caps_get_structure (caps, 0);
  QtcFormat wanted = { 0 };
  gint fps_n = 0, fps_d = 1;

  if (self->busy) {
    GST_ELEMENT_ERROR (self, RESOURCE, BUSY, ("Device '%s' is busy", self->key),
        ("busy=1 in its control file"));
    return FALSE;
  }
  /* Any structure that is not image/jpeg is taken as YUY2, the only other kind get_caps offers. */
  wanted.pixel = gst_structure_has_name (s, "image/jpeg") ? QTC_PIXEL_JPEG : QTC_PIXEL_YUY2;
  if (!gst_structure_get_int (s, "width", &wanted.width)
      || !gst_structure_get_int (s, "height", &wanted.height)
      || !gst_structure_get_fraction (s, "framerate", &fps_n, &fps_d) || fps_n <= 0) {
    GST_ERROR_OBJECT (self, "caps without size or rate: %" GST_PTR_FORMAT, caps);
    return FALSE;
  }

  const GPtrArray *frames = NULL;
  if (wanted.pixel == QTC_PIXEL_JPEG) {
    g_autoptr (GError) error = NULL;
    /* The first request for a size encodes its loop, blocking here until it is ready; a failure
       without a GError is reported as "no frames". */
    frames = qtc_jpeg_loop (wanted.width, wanted.height, &error);
    if (!frames) {
      GST_ELEMENT_ERROR (self, LIBRARY, ENCODE, ("Could not make the test camera's JPEG frames."),
          ("%s", error ? error->message : "no frames"));
      return FALSE;
    }
  }
  GST_INFO_OBJECT (self, "streaming %" GST_PTR_FORMAT, caps);
  GST_OBJECT_LOCK (self);
  self->format = wanted;
  /* The integer rate is rounded down, so 30000/1001 stores 29 while duration stays exact. */
  self->format.fps = fps_n / fps_d;
  self->duration = gst_util_uint64_scale_int (GST_SECOND, fps_d, fps_n);
  self->jpeg_frames = frames;
  self->negotiated = TRUE;
  GST_OBJECT_UNLOCK (self);
  /* The pipeline asked for the latency before there was a frame rate to give. */
  gst_element_post_message (GST_ELEMENT (self), gst_message_new_latency (GST_OBJECT (self)));
  return TRUE;
}

static gboolean
qtc_camera_src_query (GstBaseSrc * base, GstQuery * query)
{
  QtcCameraSrc *self = QTC_CAMERA_SRC (base);

  if (GST_QUERY_TYPE (query) == GST_QUERY_LATENCY) {
    GST_OBJECT_LOCK (self);
    const gboolean negotiated = self->negotiated;
    const GstClockTime duration = self->duration;
    GST_OBJECT_UNLOCK (self);
    /* With no frame duration yet there is no latency to report, so the query fails. */
    if (!negotiated)
      return FALSE;
    /* A frame is there once it has been captured; the driver keeps a few. */
    gst_query_set_latency (query, TRUE, duration, 4 * duration);
    return TRUE;
  }
  return GST_BASE_SRC_CLASS (qtc_camera_src_parent_class)->query (base, query);
}

/* Waits on the pipeline clock until `running_time`; FALSE when flushing interrupted the wait. */
static gboolean
wait_until (QtcCameraSrc * self, GstClock * clock, GstClockTime base_time,
    GstClockTime running_time)
{
  /* flushing is checked under the lock before the id is published, so an unlock() that already ran
     is never missed. */
  g_mutex_lock (&self->lock);
  if (self->flushing) {
    g_mutex_unlock (&self->lock);
    return FALSE;
  }
  /* The clock deals in absolute time, so the wait target is base time plus running time. */
  GstClockID id = gst_clock_new_single_shot_id (clock, base_time + running_time);
  self->clock_id = id;
  g_mutex_unlock (&self->lock);

  /* unlock() may unschedule it from here on; a wait on an unscheduled id returns at once */
  const GstClockReturn result = gst_clock_id_wait (id, NULL);

  g_mutex_lock (&self->lock);
  /* The id is cleared before being unreffed, so unlock() never unschedules a freed id. */
  self->clock_id = NULL;
  gst_clock_id_unref (id);
  const gboolean flushing = self->flushing;
  g_mutex_unlock (&self->lock);
  /* A wait that ended normally still fails when a flush began meanwhile. */
  return result != GST_CLOCK_UNSCHEDULED && !flushing;
}

/* Waits until the next frame is due; GST_FLOW_FLUSHING when a flush ended the wait. */
static GstFlowReturn
wait_for_frame (QtcCameraSrc * self)
{
  GstClock *clock = gst_element_get_clock (GST_ELEMENT (self));

  /* No frame is made before set_caps has fixed a format. */
  if (!self->negotiated) {
    if (clock)
      gst_object_unref (clock);
    return GST_FLOW_NOT_NEGOTIATED;
  }
  if (clock) {
    const GstClockTime base_time = gst_element_get_base_time (GST_ELEMENT (self));
    const GstClockTime now = gst_clock_get_time (clock);
    /* Running time is clamped at zero when the clock is still behind the base time. */
    const GstClockTime running = now > base_time ? now - base_time : 0;
    /* The first frame comes once the camera has started. After a pause or a stall the frames
     * nobody took are dropped, as a camera drops them, and the sensor keeps its pace. */
    if (!GST_CLOCK_TIME_IS_VALID (self->next_time)) {
      self->next_time = running + STARTUP;
    } else if (self->next_time + self->duration <= running) {
      /* Only whole missed slots are skipped: at 25 fps (40 ms) with next_time 1.000 s and running
         1.130 s, missed is 3, next_time becomes 1.120 s and the frame counter grows by 3, so the
         latest due frame goes out without waiting. */
      const guint64 missed = (running - self->next_time) / self->duration;
      self->next_time += missed * self->duration;
      self->frame += missed;
    }
    GST_LOG_OBJECT (self, "frame %" G_GUINT64_FORMAT " at %" GST_TIME_FORMAT ", now %"
        GST_TIME_FORMAT, self->frame, GST_TIME_ARGS (self->next_time), GST_TIME_ARGS (running));
    /* A frame already due is sent at once without touching the clock. */
    const gboolean waited = self->next_time <= running
        || wait_until (self, clock, base_time, self->next_time);
    gst_object_unref (clock);
    if (!waited)
      return GST_FLOW_FLUSHING;
  } else if (!GST_CLOCK_TIME_IS_VALID (self->next_time)) {
    self->next_time = 0;
  }

  return GST_FLOW_OK;
}

static GstFlowReturn
qtc_camera_src_create (GstPushSrc * push, GstBuffer ** out)
{
  QtcCameraSrc *self = QTC_CAMERA_SRC (push);

  /* The loop repeats only while the camera is stalled, and each pass uses up one frame slot. */
  for (;;) {
    const GstFlowReturn waited = wait_for_frame (self);
    if (waited != GST_FLOW_OK)
      return waited;
    /* An unplugged V4L2 camera fails its next read. */
    if (g_access (self->path, F_OK) != 0) {
      GST_ELEMENT_ERROR (self, RESOURCE, READ, (NULL), ("test camera '%s' was unplugged", self->key));
      return GST_FLOW_ERROR;
    }
    /* A stalled camera keeps its pace and sends nothing, as a hung sensor does. */
    if (!self->stall_path || g_access (self->stall_path, F_OK) != 0)
      break;
    /* A stalled slot still advances counter and time, so frames that follow the stall show the gap
       in their numbers and timestamps. */
    self->frame++;
    self->next_time += self->duration;
  }

  GstBuffer *buffer;
  if (self->format.pixel == QTC_PIXEL_JPEG) {
    /* The shared buffer is copied, so stamping it does not touch the cached one other sources use. */
    buffer = gst_buffer_copy (g_ptr_array_index (self->jpeg_frames,
            self->frame % self->jpeg_frames->len));
  } else {
    buffer = qtc_draw_yuy2 (self->format.width, self->format.height, self->frame);
    if (!buffer) {
      GST_ELEMENT_ERROR (self, RESOURCE, NO_SPACE_LEFT, (NULL), ("could not map a frame"));
      return GST_FLOW_ERROR;
    }
  }
  /* Buffers are stamped with their scheduled running time, not with the time they were made. */
  GST_BUFFER_PTS (buffer) = self->next_time;
  GST_BUFFER_DTS (buffer) = GST_CLOCK_TIME_NONE;
  GST_BUFFER_DURATION (buffer) = self->duration;
  GST_BUFFER_OFFSET (buffer) = self->frame;
  GST_BUFFER_OFFSET_END (buffer) = self->frame + 1;
  /* The flag is cleared explicitly because a copy keeps the flags of the cached buffer. */
  if (self->frame == 0)
    GST_BUFFER_FLAG_SET (buffer, GST_BUFFER_FLAG_DISCONT);
  else
    GST_BUFFER_FLAG_UNSET (buffer, GST_BUFFER_FLAG_DISCONT);
  /* Advancing after stamping makes the next wait target the following slot. */
  self->frame++;
  self->next_time += self->duration;
  *out = buffer;
  return GST_FLOW_OK;
}

static gboolean
qtc_camera_src_unlock (GstBaseSrc * base)
{
  QtcCameraSrc *self = QTC_CAMERA_SRC (base);

  g_mutex_lock (&self->lock);
  /* flushing stays set until unlock_stop, so wait_until refuses new waits in the meantime. */
  self->flushing = TRUE;
  if (self->clock_id)
    gst_clock_id_unschedule (self->clock_id);
  g_mutex_unlock (&self->lock);
  return TRUE;
}

static gboolean
qtc_camera_src_unlock_stop (GstBaseSrc * base)
{
  QtcCameraSrc *self = QTC_CAMERA_SRC (base);

  g_mutex_lock (&self->lock);
  /* Clearing the flag lets streaming wait on the clock again. */
  self->flushing = FALSE;
  g_mutex_unlock (&self->lock);
  return TRUE;
}

static void
qtc_camera_src_finalize (GObject * object)
{
  QtcCameraSrc *self = QTC_CAMERA_SRC (object);

  g_free (self->key);
  g_free (self->formats_text);
  g_free (self->folder_prop);
  g_free (self->path);
  if (self->formats)
    g_array_unref (self->formats);
  g_mutex_clear (&self->lock);
  G_OBJECT_CLASS (qtc_camera_src_parent_class)->finalize (object);
}

static void
qtc_camera_src_init (QtcCameraSrc * self)
{
  g_mutex_init (&self->lock);
  /* An unset next_time makes the first frame wait the startup delay. */
  self->next_time = GST_CLOCK_TIME_NONE;
  /* A live source produces frames only in PLAYING, and its timestamps are in time format. */
  gst_base_src_set_live (GST_BASE_SRC (self), TRUE);
  gst_base_src_set_format (GST_BASE_SRC (self), GST_FORMAT_TIME);
}

static void
qtc_camera_src_class_init (QtcCameraSrcClass * klass)
{
  GObjectClass *object_class = G_OBJECT_CLASS (klass);
  GstElementClass *element_class = GST_ELEMENT_CLASS (klass);
  GstBaseSrcClass *base_class = GST_BASE_SRC_CLASS (klass);
  GstPushSrcClass *push_class = GST_PUSH_SRC_CLASS (klass);

  object_class->set_property = qtc_camera_src_set_property;
  object_class->get_property = qtc_camera_src_get_property;
  object_class->finalize = qtc_camera_src_finalize;

  /* GST_PARAM_MUTABLE_READY allows changes up to READY, since the properties are read at start. */
  g_object_class_install_property (object_class, PROP_KEY, g_param_spec_string ("key",
          "Key", "The camera's control file is <key>" QTC_FILE_SUFFIX, NULL,
          G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_READY));
  g_object_class_install_property (object_class, PROP_FORMATS, g_param_spec_string ("formats",
          "Formats", "Offered formats, e.g. \"yuyv 640x480@30, mjpeg 1280x720@30\" "
          "(unset: those of the control file)", NULL,
          G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_READY));
  g_object_class_install_property (object_class, PROP_FOLDER, g_param_spec_string ("folder",
          "Folder", "Control folder (unset: $" QTC_FOLDER_ENV ")", NULL,
          G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_READY));

  gst_element_class_add_static_pad_template (element_class, &src_template);
  gst_element_class_set_static_metadata (element_class, "Quillmar test camera",
      "Source/Video", "A webcam for tests, plugged and unplugged through files",
      "Quillmar developers");

  base_class->get_caps = qtc_camera_src_get_caps;
  base_class->start = qtc_camera_src_start;
  base_class->stop = qtc_camera_src_stop;
  base_class->set_caps = qtc_camera_src_set_caps;
  base_class->query = qtc_camera_src_query;
  base_class->unlock = qtc_camera_src_unlock;
  base_class->unlock_stop = qtc_camera_src_unlock_stop;
  push_class->create = qtc_camera_src_create;
}
