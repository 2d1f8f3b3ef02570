/*
 * Registers the test camera source and its device provider in one GStreamer plugin. The source has
 * no rank, so it is made by name, as the provider's devices do, while the provider is registered
 * with primary rank.
 */
#include "test_camera_provider.h"
#include "test_camera_src.h"

#define PACKAGE "quillmar"
#define GST_PACKAGE_NAME "Quillmar tests"
#define GST_PACKAGE_ORIGIN "https://quillmar.app"

GST_DEBUG_CATEGORY (qtc_debug);

static gboolean
plugin_init (GstPlugin * plugin)
{
  /* The source and provider files log to this category through GST_DEBUG_CATEGORY_EXTERN. */
  GST_DEBUG_CATEGORY_INIT (qtc_debug, "quillmartestcamera", 0, "Quillmar test cameras");
  /* The plugin loads only when both registrations succeed. */
  return gst_element_register (plugin, "quillmartestcamerasrc", GST_RANK_NONE, QTC_TYPE_CAMERA_SRC)
      && gst_device_provider_register (plugin, "quillmartestcameraprovider", GST_RANK_PRIMARY,
      QTC_TYPE_DEVICE_PROVIDER);
}

GST_PLUGIN_DEFINE (GST_VERSION_MAJOR, GST_VERSION_MINOR, quillmartestcamera,
    "Webcams for tests, plugged and unplugged through files", plugin_init, "1.0", "Proprietary",
    GST_PACKAGE_NAME, GST_PACKAGE_ORIGIN)
