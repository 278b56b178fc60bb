// Command and string ids of the tests' sample application.
#define CM_OPEN 101
#define CM_NEW 103
#define CM_EXIT 102
#define CM_COPY 201
#define CM_PASTE 202
#define CM_ZOOMIN 301
#define CM_ZOOMOUT 302
#define CM_WALLPAPER 303
#define CM_ABOUT 401
#define IDS_TITLE 1
#define IDS_DROPPED 2
