// Resource numbers and control ids of the configuration pages (templates 132 to 135). Ids whose
// label text comes from the message catalogue are declared with the catalogue (app/msgids.h).
#pragma once

#include "app/msgids.h"

// Templates.
inline constexpr UINT IDD_CFG_INPUT = 132;
inline constexpr UINT IDD_CFG_VIDEO = 133;
inline constexpr UINT IDD_CFG_SOUND = 134;
inline constexpr UINT IDD_CFG_OTHER = 135;

// Every page: the help box.
inline constexpr int IDC_ED_HELP = 1056;

// Input page.
inline constexpr int IDC_LBL_INPUT_SOURCE = 1025;
inline constexpr int IDC_LBL_INPUT_FORMAT = 1026;
inline constexpr int IDC_VLE_INPUT_FORMAT = 1027;
inline constexpr int IDC_LBL_INPUT_SOUND = 1028;
inline constexpr int IDC_RD_SD_MONO = 1029;
inline constexpr int IDC_RD_SD_STEREO = 1032;
inline constexpr int IDC_RD_SD_NONE = 1033;

// Video page.
inline constexpr int IDC_SPIN_FRAME = 1033;
inline constexpr int IDC_LBL_FRAME = 1034;
inline constexpr int IDC_ED_FRAME = 1035;
inline constexpr int IDC_LBL_FPS = 1036;
inline constexpr int IDC_SPIN_MAX_SIZE = 1037;
inline constexpr int IDC_ED_MAX_SIZE = 1039;
inline constexpr int IDC_LBL_REC_FILE = 1040;
inline constexpr int IDC_ED_REC_FILE_NAME = 1041;
inline constexpr int IDC_LBL_REC_METHOD = 1042;
inline constexpr int IDC_VLE_DISK_FREE = 1045;
inline constexpr int IDC_BTN_REC_FILENAME = 1047;
inline constexpr int IDC_CHK_VIDEO_MAX_TIME = 1055;
inline constexpr int IDC_CHK_LIMIT_2GB = 1064;
inline constexpr int IDC_CHK_DEINTERLACE = 1070;  // the live picture of interlaced formats

// Sound page.
inline constexpr int IDC_AUDIO_CONFIG = 1054;

// Other page.
inline constexpr int IDC_LBL_OTHER_MOVIE = 1048;
inline constexpr int IDC_RD_OVERLAY = 1049;
inline constexpr int IDC_RD_PREVIEW = 1050;
inline constexpr int IDC_LBL_OTHER_SNAP = 1051;
inline constexpr int IDC_RD_SNAP_CLIP = 1052;
inline constexpr int IDC_RD_SNAP_BITMAP = 1053;
inline constexpr int IDC_VLE_VERSION = 1062;
inline constexpr int IDC_VLE_COPYRIGHT = 1063;

// The class of the system's and the drivers' dialog windows.
inline constexpr const char* kDialogClass = "#32770";
