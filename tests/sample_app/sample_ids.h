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

// The Dialogs menu.
#define CM_CONTROLS 501
#define CM_TRANSFER 502
#define CM_OPENFILE 503
#define CM_SAVEFILE 504
#define CM_BOX_OK 511
#define CM_BOX_OKCANCEL 512
#define CM_BOX_YESNO 513
#define CM_BOX_YESNOCANCEL 514
#define CM_BOX_RETRYCANCEL 515
#define CM_PRINT_PS 521
#define CM_PRINT_RASTER 522

// Controls of the "Controls" dialog.
#define IDC_NAME 601
#define IDC_LEVEL 602
#define IDC_LEVELTEXT 603
#define IDC_LIST 604
#define IDC_COMBO 605
#define IDC_APPLY 606
#define IDC_STATUS 607
#define IDC_GROUP 608
#define IDC_SAMPLEICON 609

// Controls of the "Transfer" dialog.
#define IDC_XNAME 611
#define IDC_XLEVEL 612
