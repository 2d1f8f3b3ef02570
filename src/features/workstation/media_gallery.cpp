#include "features/workstation/media_gallery.h"
