/* The device provider: every control file in the folder is a plugged camera, watched while the
 * provider is started so that Qt's device monitor sees cameras come and go. */
#pragma once

#include <gst/gst.h>

G_BEGIN_DECLS

#define QTC_TYPE_DEVICE (qtc_device_get_type ())
G_DECLARE_FINAL_TYPE (QtcDevice, qtc_device, QTC, DEVICE, GstDevice)

#define QTC_TYPE_DEVICE_PROVIDER (qtc_device_provider_get_type ())
G_DECLARE_FINAL_TYPE (QtcDeviceProvider, qtc_device_provider, QTC, DEVICE_PROVIDER, GstDeviceProvider)

G_END_DECLS
