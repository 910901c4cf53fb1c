// Texts of the errors the capture window reports.
#include "platform/avicap/avicap.h"

// Maps a capture error id to a fixed Japanese message text. The texts are string literals, so
// callers must neither free nor change them, and the same pointer stays valid for the whole run.
extern "C" LPCSTR VidCapErrorText(int id) {
    switch (id) {
        case IDS_CAP_OUTOFMEM:
            return "メモリが不足しています。";
        case IDS_CAP_WAVE_OPEN_ERROR:
            // Adjacent literals join into one string; the split only keeps the source lines short,
            // while the embedded "\n" breaks the message into two lines when shown.
            return "エラー：WAVE入力デバイスを開けません。\nビット数、サンプリング周波数、録音デバ"
                   "イスをチェックしてください。";
        case IDS_CAP_WAVE_ALLOC_ERROR:
            return "エラー: WAVE バッファに対するメモリが不足しています。";
        case IDS_CAP_WAVE_PREPARE_ERROR:
            return "エラー: WAVE バッファを準備できません。";
        case IDS_CAP_WAVE_ADD_ERROR:
            return "エラー: WAVE バッファを追加できません。";
        case IDS_CAP_WAVE_SIZE_ERROR:
            return "エラー: 不正な WAVE サイズです。";
        case IDS_CAP_VIDEO_OPEN_ERROR:
            return "エラー: ビデオ入力デバイスを開けません。";
        case IDS_CAP_VIDEO_ALLOC_ERROR:
            return "エラー: ビデオ バッファに対するメモリが不足しています。";
        case IDS_CAP_VIDEO_PREPARE_ERROR:
            return "エラー: ビデオ バッファを準備できません。";
        case IDS_CAP_VIDEO_ADD_ERROR:
            return "エラー: ビデオ バッファを追加できません。";
        case IDS_CAP_VIDEO_SIZE_ERROR:
            return "エラー: 不正なビデオ サイズです。";
        case IDS_CAP_FILE_OPEN_ERROR:
            return "エラー: キャプチャ ファイルを開けません。";
        case IDS_CAP_FILE_WRITE_ERROR:
            // The literal is split across lines here too, and it still forms a single message.
            return "エラー: キャプチャ "
                   "ファイルに書き込むことができません。\nディスクがいっぱいである可能性があります"
                   "。";
        case IDS_CAP_RECORDING_ERROR:
            return "エラー: キャプチャ "
                   "ファイルに書き込むことができません。\nデータ速度が高いか、またはディスクがいっ"
                   "ぱいです。";
        case IDS_CAP_RECORDING_ERROR2:
            // This is the only id whose text carries no "エラー" or "警告" prefix, so a caller that
            // sorts messages by prefix should not rely on one here.
            return "録画中のエラーです";
        case IDS_CAP_AVI_INIT_ERROR:
            return "エラー: キャプチャを初期化できません。";
        case IDS_CAP_NO_FRAME_CAP_ERROR:
            return "警告: "
                   "フレームをキャプチャできませんでした。\n垂直同期割り込みが正しく入力されている"
                   "か確認してください。";
        case IDS_CAP_NO_PALETTE_WARN:
            return "警告: 既定のパレットを使用します。";
        case IDS_CAP_MCI_CONTROL_ERROR:
            return "エラー: MCI デバイスにアクセスできません。";
        case IDS_CAP_MCI_CANT_STEP_ERROR:
            return "エラー: MCI デバイスにステップできません。";
        case IDS_CAP_NO_AUDIO_CAP_ERROR:
            return "エラー: "
                   "音声をキャプチャできませんでした。\nサウンドカードの設定を確認してください。";
        case IDS_CAP_AVI_DRAWDIB_ERROR:
            return "エラー: このデータ形式で描画できません。";
        case IDS_CAP_COMPRESSOR_ERROR:
            return "エラー: このコーデックでは圧縮できません。";
        case IDS_CAP_AUDIO_DROP_ERROR:
            return "エラー: "
                   "キャプチャ中に、音声データを失いました。\nキャプチャ比率を下げてください。";
        case IDS_CAP_AUDIO_DROP_COMPERROR:
            return "エラー: "
                   "キャプチャ中に、音声データを失いました。\n圧縮せずにキャプチャしてください。";
        // Any id not listed gives an empty string, never null, so callers can show the result
        // without a check.
        default:
            return "";
    }
}
