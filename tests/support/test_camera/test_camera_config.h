/* Control files of the test cameras: one "<key>.camera" file per plugged camera in the folder
 * named by QUILLMAR_TEST_CAMERAS, with text lines "name=", "formats=" and "busy=". */
#pragma once

#include <gst/gst.h>

G_BEGIN_DECLS

#define QTC_FOLDER_ENV "QUILLMAR_TEST_CAMERAS"
#define QTC_FILE_SUFFIX ".camera"

/* What a UVC webcam typically offers: slow raw modes first, then MJPEG at full rate. */
#define QTC_DEFAULT_FORMATS                                                                                 \
  "yuyv 1920x1080@5, yuyv 1280x720@10, yuyv 640x480@30, mjpeg 1920x1080@30, mjpeg 1280x720@30, "         \
  "mjpeg 640x480@30"

typedef enum { QTC_PIXEL_YUY2, QTC_PIXEL_JPEG } QtcPixel;

typedef struct {
  QtcPixel pixel;
  gint width;
  gint height;
  gint fps;
} QtcFormat;

typedef struct {
  gchar *key;
  gchar *name;
  gchar *formats; /* the list as written, never NULL */
  gboolean busy;
} QtcCamera;

/* Parses "yuyv 640x480@30, mjpeg 1280x720@30" into an array of QtcFormat; NULL (and a reason in
 * error) when an entry is malformed or the list is empty. */
GArray *qtc_parse_formats (const gchar * text, GError ** error);

/* Caps listing every format, one structure each, in the list's order. */
GstCaps *qtc_formats_to_caps (const GArray * formats);

/* The control folder: the given one, else the environment's; NULL when neither names one. */
gchar *qtc_control_folder (const gchar * folder);

gchar *qtc_camera_path (const gchar * folder, const gchar * key);

/* Reads one control file; NULL when it is gone or unreadable. A missing name reads as the key
 * and missing formats as the default list. */
QtcCamera *qtc_camera_load (const gchar * folder, const gchar * key);

/* The keys of the cameras plugged now, sorted. */
GPtrArray *qtc_list_keys (const gchar * folder);

void qtc_camera_free (QtcCamera * camera);

G_DEFINE_AUTOPTR_CLEANUP_FUNC (QtcCamera, qtc_camera_free)

G_END_DECLS
