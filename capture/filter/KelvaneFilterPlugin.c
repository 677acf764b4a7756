/* Entry point of the plugin files KelvaneFilterMMX.so and KelvaneFilterSSE2.so. Both hold the
 * element "kelvanefilter". KELVANE_PLUGIN_NAME is the file's base name: GStreamer finds the
 * descriptor through the symbol gst_plugin_<file base name>_get_desc. */

#include "capture/filter/KelvaneFilterStatic.h"

#ifndef KELVANE_VERSION
#define KELVANE_VERSION "0.0.0"
#endif
/* GST_PLUGIN_DEFINE names the package through this macro. */
#define PACKAGE "kelvane"

/* The macro leaves the descriptor's reserved fields to zero initialisation. */
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, KELVANE_PLUGIN_NAME,
                  "Kelvane point detection", kelvane_filter_plugin_init, KELVANE_VERSION,
                  "Proprietary", "kelvane", "Kelvane")
