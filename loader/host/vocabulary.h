/* The names and numbers the plug-in and the host both use for one thing:
   panel labels and control types, vertex maps, surface channels, texture
   layer parameters. Defined once here; the host gives them their meaning. */
#ifndef KAVRI_VOCABULARY_H
#define KAVRI_VOCABULARY_H

/* ---- The options panel ---- */

#define KAVRI_PANEL_TITLE "kavri psd import as layer"

/* Control labels, as the user (and a host answering for the user) knows them. */
#define KAVRI_PANEL_LABEL_SAVE_DIR "Save Dir"
#define KAVRI_PANEL_LABEL_COLOR_FORMAT "Color Format"
#define KAVRI_PANEL_LABEL_ALPHA_FORMAT "Alpha Format"
#define KAVRI_PANEL_LABEL_MINIMUM_DISTANCE "Minimum Distance"
#define KAVRI_PANEL_LABEL_MAXIMUM_DISTANCE "Maximum Distance"
#define KAVRI_PANEL_LABEL_IMPORT_TYPE "Import Type"
#define KAVRI_PANEL_LABEL_SUBDIVISIONS "Subdivisions"
/* Its value decides whether colour images are premultiplied by alpha (exactly 1: premultiplied). */
#define KAVRI_PANEL_LABEL_PREMULTIPLY "Premultiply Alpha"

/* Control types by the kind of their description (services.h). */
#define KAVRI_CONTROL_TYPE_DIR "DirControl"                   /* kind 1 */
#define KAVRI_CONTROL_TYPE_NUMBER "NumControl"                /* kind 2 */
#define KAVRI_CONTROL_TYPE_FLOAT "FloatControl"               /* kind 3 */
#define KAVRI_CONTROL_TYPE_BOOL_BUTTON "BoolButtonControl"    /* kind 8 */
#define KAVRI_CONTROL_TYPE_POPUP "PopupControl"               /* kind 9 */
#define KAVRI_CONTROL_TYPE_CUSTOM_POPUP "CustomPopupControl"  /* kind 18 */

/* ---- The object ---- */

/* Vertex maps: texture coordinates (type TXUV) and a colour per point (type RGB). */
#define KAVRI_VMAP_NAME_UV "psdUV"
#define KAVRI_VMAP_NAME_COLOR "psdcolor"

/* Surface channels that carry the layer's images. */
#define KAVRI_CHANNEL_BASE_COLOR "BaseColor"
#define KAVRI_CHANNEL_TRANSPARENCY "Transparency"

/* Texture layer parameters (SetTextureLayerParameter tags), each with what it points at. */
#define KAVRI_TEXTURE_TAG_SIZE 0        /* three doubles: the projection's size */
#define KAVRI_TEXTURE_TAG_PROJECTION 4  /* int32: how the image is laid on the surface */
#define KAVRI_TEXTURE_TAG_IMAGE 9       /* image list id: the image shown */
#define KAVRI_TEXTURE_TAG_VERTEX_MAP 10 /* vertex map handle: the UV map a UV projection reads */
#define KAVRI_TEXTURE_TAG_SCALE 12      /* three doubles: the projection's scale */
#define KAVRI_TEXTURE_TAG_AXIS 20       /* int32: the projection's axis */

#define KAVRI_TEXTURE_PROJECTION_UV 5   /* a value of KAVRI_TEXTURE_TAG_PROJECTION */

#endif
