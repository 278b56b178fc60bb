// Command numbers of the viewer's menus and controls of its dialogs, shared
// by the resource script and the code.
#pragma once

// Picture window menu "BitMenu".
#define CM_OPEN 24330
#define CM_SAVEAS 131
#define CM_FILEINFO 101
#define CM_PRINT 109
#define CM_PRINTSETUP 110
#define CM_EXIT 122
#define CM_UNDO 120
#define CM_COPY 24321
#define CM_COPYTO 116
#define CM_PASTE 24322
#define CM_OVERLAY 129
#define CM_SHOWCLIP 121
#define CM_ZOOMIN 103
#define CM_ZOOMOUT 105
#define CM_RESIZE640 112
#define CM_RESIZE800 113
#define CM_RESIZECUSTOM 114
#define CM_BRIGHTNESS 104
#define CM_CONTRAST 115
#define CM_LIGHTER 123
#define CM_DARKER 124
#define CM_BAYER2 125
#define CM_DIFFUSION2 117
#define CM_BAYER16 126
#define CM_DIFFUSION16 118
#define CM_24TO8 127
#define CM_ROTATE 132
#define CM_FLIPH 133
#define CM_FLIPV 134
#define CM_TILEDWALL 106
#define CM_CENTREDWALL 107
#define CM_JPEGOPTIONS 136

// Commands appended to the drop-target icon's system menu.
#define SC_CLOSEALL 108
#define SC_HELP 102
#define SC_ABOUT 119

// Slider dialog "ScrolSet".
#define ID_SLIDER 102
#define ID_LOWLABEL 103
#define ID_HIGHLABEL 104
#define ID_SLIDERVALUE 101

// File information dialog "InfoDlg".
#define ID_INFO_NAME 101
#define ID_INFO_WIDTH 102
#define ID_INFO_HEIGHT 103
#define ID_INFO_BITS 104
#define ID_INFO_PALETTE 105
#define ID_INFO_GROUP 106

// Resize dialog "Resizedlg".
#define ID_RS_NAME 106
#define ID_RS_WIDTH 107
#define ID_RS_HEIGHT 108
#define ID_RS_NEWWIDTH 109
#define ID_RS_NEWHEIGHT 110
