/*
 * Publishes each test camera control file as a GstDevice and keeps that set in step with the
 * folder. probe lists the folder once on each call. start reads the folder, runs rescan once and
 * starts a watch thread that rescans about every POLL_INTERVAL_US, posting device additions and
 * removals as files appear, change or vanish. stop ends that thread and drops the plugged devices.
 * Each device keeps the key, format text and folder it was plugged with, so the element it creates
 * reads the same control file and offers the same formats.
 */
#include "test_camera_provider.h"

#include "test_camera_config.h"

#include <string.h>

GST_DEBUG_CATEGORY_EXTERN (qtc_debug);
#define GST_CAT_DEFAULT qtc_debug

/* How often the folder is looked at; a plug shows within about this. */
#define POLL_INTERVAL_US (100 * G_TIME_SPAN_MILLISECOND)

/* The format text is kept as written, so that rescan can compare it with a later read of the file. */
struct _QtcDevice {
  GstDevice parent;
  gchar *key;
  gchar *formats;
  gchar *folder;
};

G_DEFINE_TYPE (QtcDevice, qtc_device, GST_TYPE_DEVICE)

static GstElement *
qtc_device_create_element (GstDevice * device, const gchar * name)
{
  QtcDevice *self = QTC_DEVICE (device);
  /* The element is made by factory name and given the values stored at plug time, so it offers the
     formats the device advertised even if the file has changed since. */
  GstElement *element = gst_element_factory_make ("quillmartestcamerasrc", name);

  if (element)
    g_object_set (element, "key", self->key, "formats", self->formats, "folder", self->folder, NULL);
  return element;
}

static void
qtc_device_finalize (GObject * object)
{
  QtcDevice *self = QTC_DEVICE (object);

  g_free (self->key);
  g_free (self->formats);
  g_free (self->folder);
  G_OBJECT_CLASS (qtc_device_parent_class)->finalize (object);
}

static void
qtc_device_init (QtcDevice * self)
{
}

static void
qtc_device_class_init (QtcDeviceClass * klass)
{
  G_OBJECT_CLASS (klass)->finalize = qtc_device_finalize;
  GST_DEVICE_CLASS (klass)->create_element = qtc_device_create_element;
}

/* A floating device for a camera file; NULL when its formats do not parse. */
static GstDevice *
device_for (const gchar * folder, const QtcCamera * camera)
{
  g_autoptr (GError) error = NULL;
  /* Parsing here both validates the list and builds the device caps; a camera with a bad list is
     left out with a warning. */
  GArray *formats = qtc_parse_formats (camera->formats, &error);

  if (!formats) {
    GST_WARNING ("test camera '%s' left out: %s", camera->key, error->message);
    return NULL;
  }
  GstCaps *caps = qtc_formats_to_caps (formats);
  g_array_unref (formats);
  /* Not "v4l2deviceprovider": Qt would open a device node named by it. */
  GstStructure *properties = gst_structure_new ("quillmartestcamera",
      "device.key", G_TYPE_STRING, camera->key,
      "device.api", G_TYPE_STRING, "quillmartestcamera",
      "is-default", G_TYPE_BOOLEAN, FALSE, NULL);
  QtcDevice *device = g_object_new (QTC_TYPE_DEVICE, "display-name", camera->name,
      "caps", caps, "device-class", "Video/Source", "properties", properties, NULL);
  gst_caps_unref (caps);
  gst_structure_free (properties);
  device->key = g_strdup (camera->key);
  device->formats = g_strdup (camera->formats);
  device->folder = g_strdup (folder);
  return GST_DEVICE (device);
}

/* lock and wake guard running and let stop wake the watch thread. */
struct _QtcDeviceProvider {
  GstDeviceProvider parent;

  GMutex lock;
  GCond wake;
  gboolean running;
  GThread *thread;

  /* Touched by start, the watch thread and stop, one after another. */
  gchar *folder;
  /* Keys point into the device's own key string and the table frees no keys, so each key lives
     exactly as long as its device. */
  GHashTable *plugged;          /* key -> QtcDevice (a reference) */
};

G_DEFINE_TYPE (QtcDeviceProvider, qtc_device_provider, GST_TYPE_DEVICE_PROVIDER)

static GList *
qtc_device_provider_probe (GstDeviceProvider * provider)
{
  /* Probe ignores start and the watch thread: every call rereads the folder and returns new
     floating devices in key order, since prepending and then reversing keeps the sorted order. */
  g_autofree gchar *folder = qtc_control_folder (NULL);
  g_autoptr (GPtrArray) keys = qtc_list_keys (folder);
  GList *devices = NULL;

  for (guint i = 0; i < keys->len; ++i) {
    g_autoptr (QtcCamera) camera = qtc_camera_load (folder, g_ptr_array_index (keys, i));
    GstDevice *device = camera ? device_for (folder, camera) : NULL;
    if (device)
      devices = g_list_prepend (devices, device);
  }
  return g_list_reverse (devices);
}

static gboolean
same_camera (QtcDevice * device, const QtcCamera * camera)
{
  /* A changed display name or format text means a different camera for rescan. */
  g_autofree gchar *name = gst_device_get_display_name (GST_DEVICE (device));
  return strcmp (name, camera->name) == 0 && strcmp (device->formats, camera->formats) == 0;
}

/* Brings the plugged set in line with the folder. A camera whose name or formats changed is
 * unplugged and plugged again; a change of busy is not a replug. */
static void
rescan (QtcDeviceProvider * self)
{
  GstDeviceProvider *provider = GST_DEVICE_PROVIDER (self);
  g_autoptr (GPtrArray) keys = qtc_list_keys (self->folder);
  /* Keys seen on this pass, borrowed from devices held in plugged. */
  g_autoptr (GHashTable) present = g_hash_table_new (g_str_hash, g_str_equal);

  for (guint i = 0; i < keys->len; ++i) {
    const gchar *key = g_ptr_array_index (keys, i);
    g_autoptr (QtcCamera) camera = qtc_camera_load (self->folder, key);
    if (!camera)
      continue;                 /* gone between the listing and the read */
    QtcDevice *known = g_hash_table_lookup (self->plugged, key);
    /* An unchanged camera is only marked present, so no add or remove is posted for it. */
    if (known && same_camera (known, camera)) {
      g_hash_table_add (present, known->key);
      continue;
    }
    if (known) {
      /* The old device is removed before its replacement is built; removing it from the table
         drops the table's reference. */
      gst_device_provider_device_remove (provider, GST_DEVICE (known));
      g_hash_table_remove (self->plugged, key);
    }
    GstDevice *device = device_for (self->folder, camera);
    if (!device)
      continue;
    /* The floating reference is sunk, so the table owns a reference of its own before the device
       is posted. */
    gst_object_ref_sink (device);
    g_hash_table_insert (self->plugged, QTC_DEVICE (device)->key, device);
    g_hash_table_add (present, QTC_DEVICE (device)->key);
    GST_INFO_OBJECT (self, "plugged %s (%s)", camera->key, camera->name);
    gst_device_provider_device_add (provider, device);
  }

  GHashTableIter iter;
  gpointer key, value;
  g_hash_table_iter_init (&iter, self->plugged);
  /* Any device not marked present had its file removed or its formats turned invalid; removing it
     through the iterator also unrefs it. */
  while (g_hash_table_iter_next (&iter, &key, &value)) {
    if (g_hash_table_contains (present, key))
      continue;
    GST_INFO_OBJECT (self, "unplugged %s", (const gchar *) key);
    gst_device_provider_device_remove (provider, GST_DEVICE (value));
    g_hash_table_iter_remove (&iter);
  }
}

static gpointer
watch (gpointer data)
{
  QtcDeviceProvider *self = data;

  g_mutex_lock (&self->lock);
  while (self->running) {
    /* The deadline is fixed before waiting, so spurious wakeups do not stretch the interval;
       g_cond_wait_until returns FALSE only once the deadline passes. */
    const gint64 until = g_get_monotonic_time () + POLL_INTERVAL_US;
    while (self->running && g_cond_wait_until (&self->wake, &self->lock, until)) {
    }
    if (!self->running)
      break;
    /* rescan runs without the lock, so stop can clear running and signal without waiting for a
       scan; stop's join then waits for the scan to finish. */
    g_mutex_unlock (&self->lock);
    rescan (self);
    g_mutex_lock (&self->lock);
  }
  g_mutex_unlock (&self->lock);
  return NULL;
}

static gboolean
qtc_device_provider_start (GstDeviceProvider * provider)
{
  QtcDeviceProvider *self = QTC_DEVICE_PROVIDER (provider);

  /* The folder is read once per start, so a later change of the environment takes effect only
     after a restart. */
  self->folder = qtc_control_folder (NULL);
  if (!self->folder)
    return TRUE;                /* no folder, no cameras */
  /* The cameras plugged now are there when start returns, as a monitor lists them right away. */
  rescan (self);
  /* running is set before the thread exists, so its first check already sees TRUE. */
  self->running = TRUE;
  self->thread = g_thread_new ("quillmar-test-cameras", watch, self);
  return TRUE;
}

static void
qtc_device_provider_stop (GstDeviceProvider * provider)
{
  QtcDeviceProvider *self = QTC_DEVICE_PROVIDER (provider);

  /* Clearing running under the lock and signalling wakes a waiting watch thread at once rather
     than at its deadline. */
  g_mutex_lock (&self->lock);
  self->running = FALSE;
  g_cond_signal (&self->wake);
  g_mutex_unlock (&self->lock);
  /* The join comes before clearing plugged and folder, because rescan uses both; with no folder at
     start there is no thread to join. */
  if (self->thread)
    g_thread_join (g_steal_pointer (&self->thread));
  /* The devices are dropped without posting removals. */
  g_hash_table_remove_all (self->plugged);
  g_clear_pointer (&self->folder, g_free);
}

static void
qtc_device_provider_finalize (GObject * object)
{
  QtcDeviceProvider *self = QTC_DEVICE_PROVIDER (object);

  g_hash_table_unref (self->plugged);
  g_free (self->folder);
  g_mutex_clear (&self->lock);
  g_cond_clear (&self->wake);
  G_OBJECT_CLASS (qtc_device_provider_parent_class)->finalize (object);
}

static void
qtc_device_provider_init (QtcDeviceProvider * self)
{
  g_mutex_init (&self->lock);
  g_cond_init (&self->wake);
  /* Values are unreffed on removal; keys are not freed because they belong to the devices. */
  self->plugged = g_hash_table_new_full (g_str_hash, g_str_equal, NULL, gst_object_unref);
}

static void
qtc_device_provider_class_init (QtcDeviceProviderClass * klass)
{
  GstDeviceProviderClass *provider_class = GST_DEVICE_PROVIDER_CLASS (klass);

  G_OBJECT_CLASS (klass)->finalize = qtc_device_provider_finalize;
  provider_class->probe = qtc_device_provider_probe;
  provider_class->start = qtc_device_provider_start;
  provider_class->stop = qtc_device_provider_stop;
  gst_device_provider_class_set_static_metadata (provider_class, "Quillmar test cameras",
      "Source/Video", "Lists the test cameras of the folder $" QTC_FOLDER_ENV,
      "Quillmar developers");
}
