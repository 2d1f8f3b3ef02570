/*
 * Reads the test cameras' control files and turns their format lists into GStreamer caps.
 * qtc_list_keys names the cameras in a folder, qtc_camera_load reads one file into a QtcCamera and
 * fills a missing name or format list with defaults, qtc_parse_formats checks the comma-separated
 * format text entry by entry, and qtc_formats_to_caps builds one caps structure per parsed entry.
 * The folder comes either from an explicit argument or from the environment through
 * qtc_control_folder. Every string, array and camera these functions return is newly allocated and
 * belongs to the caller.
 */
#include "test_camera_config.h"

#include <stdio.h>
#include <string.h>

/* Error domain for qtc_parse_formats: code 1 is a malformed entry, code 2 is a list with no
   entries. */
static GQuark
qtc_format_quark (void)
{
  return g_quark_from_static_string ("quillmar-test-camera-format");
}

static gboolean
parse_entry (const gchar * entry, QtcFormat * out)
{
  gchar pixel[16] = { 0 };
  gint width = 0, height = 0, fps = 0, used = 0;

  /* The trailing %n records how far the match reached and does not count toward the four
     conversions, so entry[used] must be the terminator; "yuyv 640x480@30 extra" is refused this
     way, and the pixel name is capped at 15 characters to fit the buffer. */
  if (sscanf (entry, " %15s %dx%d@%d %n", pixel, &width, &height, &fps, &used) != 4
      || entry[used] != '\0')
    return FALSE;
  /* These are the same limits as the source element's pad template, so every parsed format can
     also be negotiated. */
  if (width <= 0 || height <= 0 || fps <= 0 || width > 8192 || height > 8192 || fps > 240)
    return FALSE;
  /* Pixel names are matched without regard to case, and each kind accepts two spellings. */
  if (g_ascii_strcasecmp (pixel, "yuyv") == 0 || g_ascii_strcasecmp (pixel, "yuy2") == 0) {
    /* Two pixels share their chroma: an odd width has no YUY2 layout. */
    if (width % 2 != 0)
      return FALSE;
    out->pixel = QTC_PIXEL_YUY2;
  } else if (g_ascii_strcasecmp (pixel, "mjpeg") == 0 || g_ascii_strcasecmp (pixel, "jpeg") == 0) {
    out->pixel = QTC_PIXEL_JPEG;
  } else {
    return FALSE;
  }
  out->width = width;
  out->height = height;
  out->fps = fps;
  return TRUE;
}

GArray *
qtc_parse_formats (const gchar * text, GError ** error)
{
  /* A NULL text reads as empty, which yields no entries and so the code-2 error below. */
  g_auto (GStrv) entries = g_strsplit (text ? text : "", ",", -1);
  GArray *formats = g_array_new (FALSE, FALSE, sizeof (QtcFormat));

  for (gchar ** entry = entries; *entry; ++entry) {
    QtcFormat format;
    g_strstrip (*entry);
    /* Blank pieces are skipped, so "yuyv 640x480@30, , mjpeg 640x480@30," parses as two formats. */
    if (**entry == '\0')
      continue;
    /* The first bad entry discards the whole list, and the error quotes the entry after its spaces
       were stripped. */
    if (!parse_entry (*entry, &format)) {
      g_set_error (error, qtc_format_quark (), 1,
          "format \"%s\" is not \"yuyv|mjpeg <width>x<height>@<fps>\"", *entry);
      g_array_unref (formats);
      return NULL;
    }
    g_array_append_val (formats, format);
  }
  if (formats->len == 0) {
    g_set_error (error, qtc_format_quark (), 2, "no formats in \"%s\"", text ? text : "");
    g_array_unref (formats);
    return NULL;
  }
  return formats;
}

GstCaps *
qtc_formats_to_caps (const GArray * formats)
{
  /* Merging skips a structure that the caps already contain, so duplicates collapse while the list
     keeps its first-seen order. */
  GstCaps *caps = gst_caps_new_empty ();

  for (guint i = 0; i < formats->len; ++i) {
    const QtcFormat *f = &g_array_index (formats, QtcFormat, i);
    /* A JPEG structure carries no format field, and raw is always YUY2; both get framerate fps/1
       and square pixels. */
    GstStructure *s = f->pixel == QTC_PIXEL_JPEG
        ? gst_structure_new_empty ("image/jpeg")
        : gst_structure_new ("video/x-raw", "format", G_TYPE_STRING, "YUY2", NULL);
    gst_structure_set (s, "width", G_TYPE_INT, f->width, "height", G_TYPE_INT, f->height,
        "framerate", GST_TYPE_FRACTION, f->fps, 1, "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1,
        NULL);
    /* merge, not append: a repeated entry would otherwise be listed twice */
    caps = gst_caps_merge_structure (caps, s);
  }
  return caps;
}

gchar *
qtc_control_folder (const gchar * folder)
{
  /* An empty folder string counts as unset, and the fallback is the environment, whose empty value
     also yields NULL. */
  if (folder && *folder)
    return g_strdup (folder);
  const gchar *env = g_getenv (QTC_FOLDER_ENV);
  return env && *env ? g_strdup (env) : NULL;
}

gchar *
qtc_camera_path (const gchar * folder, const gchar * key)
{
  /* Key "front" gives "<folder>/front.camera". */
  g_autofree gchar *file = g_strconcat (key, QTC_FILE_SUFFIX, NULL);
  return g_build_filename (folder, file, NULL);
}

QtcCamera *
qtc_camera_load (const gchar * folder, const gchar * key)
{
  g_autofree gchar *path = qtc_camera_path (folder, key);
  g_autofree gchar *text = NULL;

  /* A missing or unreadable file is reported only through the NULL return. */
  if (!g_file_get_contents (path, &text, NULL, NULL))
    return NULL;

  QtcCamera *camera = g_new0 (QtcCamera, 1);
  camera->key = g_strdup (key);
  g_auto (GStrv) lines = g_strsplit (text, "\n", -1);
  /* Each line is split at its first '='; lines without one and unknown fields are ignored, and a
     repeated field replaces the earlier value. */
  for (gchar ** line = lines; *line; ++line) {
    gchar *eq = strchr (*line, '=');
    if (!eq)
      continue;
    *eq = '\0';
    gchar *field = g_strstrip (*line);
    gchar *value = g_strstrip (eq + 1);
    if (strcmp (field, "name") == 0) {
      g_free (camera->name);
      camera->name = g_strdup (value);
    } else if (strcmp (field, "formats") == 0) {
      g_free (camera->formats);
      camera->formats = g_strdup (value);
    } else if (strcmp (field, "busy") == 0) {
      /* Only "1" or "true" in any case mark the camera busy; any other value clears the flag, and
         the last busy line wins. */
      camera->busy = strcmp (value, "1") == 0 || g_ascii_strcasecmp (value, "true") == 0;
    }
  }
  /* An empty name counts as missing, so the camera shows under its key. */
  if (!camera->name || !*camera->name) {
    g_free (camera->name);
    camera->name = g_strdup (key);
  }
  if (!camera->formats || !*camera->formats) {
    g_free (camera->formats);
    camera->formats = g_strdup (QTC_DEFAULT_FORMATS);
  }
  return camera;
}

static gint
compare_strings (gconstpointer a, gconstpointer b)
{
  /* g_ptr_array_sort passes pointers to the elements, hence the double dereference. */
  return strcmp (*(const gchar * const *) a, *(const gchar * const *) b);
}

GPtrArray *
qtc_list_keys (const gchar * folder)
{
  GPtrArray *keys = g_ptr_array_new_with_free_func (g_free);
  /* A NULL or unopenable folder gives an empty array, never NULL, so callers can loop without
     checking. */
  GDir *dir = folder ? g_dir_open (folder, 0, NULL) : NULL;

  if (!dir)
    return keys;
  const gchar *entry;
  while ((entry = g_dir_read_name (dir))) {
    const gsize len = strlen (entry), suffix = strlen (QTC_FILE_SUFFIX);
    /* The length check excludes a file named only ".camera", which would give an empty key;
       "front.camera" yields "front". */
    if (len > suffix && g_str_has_suffix (entry, QTC_FILE_SUFFIX))
      g_ptr_array_add (keys, g_strndup (entry, len - suffix));
  }
  g_dir_close (dir);
  /* Sorting by byte order makes probe and rescan walk the cameras in a fixed order. */
  g_ptr_array_sort (keys, compare_strings);
  return keys;
}

void
qtc_camera_free (QtcCamera * camera)
{
  /* NULL is accepted, so the autoptr cleanup can run on a camera that was never loaded. */
  if (!camera)
    return;
  g_free (camera->key);
  g_free (camera->name);
  g_free (camera->formats);
  g_free (camera);
}
