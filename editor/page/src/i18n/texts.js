// The page's texts in English and Japanese.
export const TEXTS = {
  en: {
    dialogOk: 'OK',
    dialogCancel: 'Cancel',
    dialogSave: 'Save',
    dialogClose: 'Close',
    dialogSend: 'Send',
    dialogContinue: 'Continue',
    presetErrorTitle: 'Preset error',
    presetErrorFallback: 'Preset operation failed.',
    presetLibraryAccessErrorTitle: 'Preset library unavailable',
    presetLibraryAccessErrorBody: 'Quorvane could not read its preset folder:\n{root}',
    presetLibraryAccessErrorMacSteps:
      'Open System Settings > Privacy & Security > Files and Folders and allow access to the Documents folder, then reopen the editor.',
    presetSavePerformanceOverCapacity:
      'This Performance needs more voices than the current polyphony of {polyphony} allows.',
    midiPortBusyTitle: 'MIDI Port',
    midiPortOpenFailed: 'The port could not be selected because it is already in use.',
    manualOnline: 'Online manual',
    manualPdf: 'Open PDF manual',
    manualTooltip: 'User Manual',
    resizeGripTitle: 'Drag to resize the editor',
    clipboardCopyFailedTitle: "Couldn't copy",
    clipboardCopyFailed: 'Failed to write to the clipboard.',
    clipboardPasteFailedTitle: "Couldn't paste",
    clipboardPasteFailed: 'Failed to read the clipboard.',
    clipboardCopyModule: "Copy this module's parameters",
    clipboardPasteModule: 'Paste parameters into this module',
    knobModeCaption: 'Knob Mode',
    knobModeTooltip: 'How incoming CC values are applied to controls',
  },
  ja: {
    dialogOk: 'OK',
    dialogCancel: 'キャンセル',
    dialogSave: '保存',
    dialogClose: '閉じる',
    dialogSend: '送信',
    dialogContinue: '続行',
    presetErrorTitle: 'プリセットエラー',
    presetErrorFallback: 'プリセット操作に失敗しました。',
    presetLibraryAccessErrorTitle: 'プリセットライブラリを利用できません',
    presetLibraryAccessErrorBody: 'Quorvane はプリセットフォルダを読み込めませんでした:\n{root}',
    presetLibraryAccessErrorMacSteps:
      'システム設定 > プライバシーとセキュリティ > ファイルとフォルダ で書類フォルダへのアクセスを許可し、エディタを開き直してください。',
    presetSavePerformanceOverCapacity:
      'このパフォーマンスには現在の同時発音数 {polyphony} を超えるボイスが必要です。',
    midiPortBusyTitle: 'MIDI ポート',
    midiPortOpenFailed: 'このポートは他のアプリケーションが使用中のため選択できませんでした。',
    manualOnline: 'オンラインマニュアル',
    manualPdf: 'PDF マニュアルを開く',
    manualTooltip: 'ユーザーマニュアル',
    resizeGripTitle: 'ドラッグしてエディタの大きさを変更',
    clipboardCopyFailedTitle: 'コピーできませんでした',
    clipboardCopyFailed: 'クリップボードへの書き込みに失敗しました。',
    clipboardPasteFailedTitle: '貼り付けできませんでした',
    clipboardPasteFailed: 'クリップボードの読み込みに失敗しました。',
    clipboardCopyModule: 'このモジュールのパラメーターをコピー',
    clipboardPasteModule: 'このモジュールにパラメーターを貼り付け',
    knobModeCaption: 'ノブモード',
    knobModeTooltip: '受信した CC 値をコントロールに反映する方法',
  },
};

// The library panels' own table; keys present above win.
import { LIBRARY_TEXTS } from './texts-library.js';
for (const [lang, table] of Object.entries(LIBRARY_TEXTS)) TEXTS[lang] = { ...table, ...TEXTS[lang] };
