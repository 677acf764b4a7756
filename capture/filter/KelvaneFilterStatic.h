#ifndef KELVANE_FILTER_STATIC_H
#define KELVANE_FILTER_STATIC_H

/* The element compiled into a program rather than loaded from a plugin file (tests, tools).
 * Each kernel build has its own static library; a process links at most one of them. */

#include <gst/gst.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Registers "kelvanefilter" with GStreamer's registry; call after gst_init. Repeated calls do
 * nothing more. TRUE when the element is registered. */
gboolean kelvane_filter_register_static(void);

/* Plugin entry shared by the plugin files and the static registration. */
gboolean kelvane_filter_plugin_init(GstPlugin* plugin);

#ifdef __cplusplus
}
#endif

#endif
